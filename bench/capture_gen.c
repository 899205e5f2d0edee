/* Writes a pcap capture for the --read benchmark, straight to a file, as fast as the disk takes
 * it: Ethernet frames of UDP datagrams of the benchmark shapes (small, worked, wide, bundle; see
 * shapes.h) to port 9000, and two TCP connections to ports 9001 (SLIP) and 9002 (the size
 * framing), each segment a run of whole frames of small and worked messages.
 *
 *   capture_gen FILE MEGABYTES [udp]
 *       prints "<udp datagrams> <udp messages> <slip messages> <length messages> <bytes>" once
 *       FILE holds MEGABYTES MiB; with "udp", the datagrams alone */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kSegment = 1400, kUDPPort = 9000, kSLIPPort = 9001, kLengthPort = 9002 };

static unsigned char* put16(unsigned char* p, unsigned v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
  return p + 2;
}
static unsigned char* put32(unsigned char* p, uint32_t v) {
  p = put16(p, v >> 16);
  return put16(p, v & 0xFFFF);
}
static unsigned char* putLE32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
  return p + 4;
}
static unsigned char* putString(unsigned char* p, const char* s) {
  size_t n = strlen(s) + 1;
  size_t padded = (n + 3) & ~(size_t)3;
  memset(p, 0, padded);
  memcpy(p, s, n - 1);
  return p + padded;
}
static unsigned char* putFloat(unsigned char* p, float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  return put32(p, bits);
}

static size_t small(unsigned char* out, int32_t value) {
  unsigned char* p = putString(out, "/a");
  p = putString(p, ",i");
  return (size_t)(put32(p, (uint32_t)value) - out);
}
static size_t worked(unsigned char* out) {
  unsigned char* p = putString(out, "/mixer/ch1");
  p = putString(p, ",ifsb");
  p = put32(p, (uint32_t)-7);
  p = putFloat(p, 0.1f);
  p = putString(p, "a<b");
  p = put32(p, 3);
  memcpy(p, "\1\2\3\0", 4);
  return (size_t)(p + 4 - out);
}
static size_t wide(unsigned char* out) {
  char tags[32] = ",";
  for (int i = 0; i < 30; ++i) strcat(tags, "f");
  unsigned char* p = putString(out, "/wide");
  p = putString(p, tags);
  for (int i = 0; i < 30; ++i) p = putFloat(p, (float)i * 0.37f - 4.1f);
  return (size_t)(p - out);
}
static size_t bundle(unsigned char* out) {
  unsigned char* p = putString(out, "#bundle");
  p = put32(p, 0);
  p = put32(p, 1);
  for (int i = 0; i < 10; ++i) {
    size_t n = small(p + 4, i * 1000);
    put32(p, (uint32_t)n);
    p += 4 + n;
  }
  return (size_t)(p - out);
}

static FILE* file;
static uint64_t written;
static uint32_t seconds = 1797850044, micros;

/* One record: Ethernet, IPv4 from 10.0.0.`from` to 10.0.0.2, then `l4` (a UDP or TCP header
 * and its payload). */
static void record(int protocol, unsigned from, const unsigned char* l4, size_t size) {
  unsigned char head[16 + 14 + 20];
  unsigned char* p = head;
  size_t frame = 14 + 20 + size;
  if (++micros == 1000000) micros = 0, ++seconds;
  p = putLE32(p, seconds);
  p = putLE32(p, micros);
  p = putLE32(p, (uint32_t)frame);
  p = putLE32(p, (uint32_t)frame);
  memcpy(p, "\2\0\0\0\0\2\2\0\0\0\0\1\x08\x00", 14);
  p += 14;
  *p++ = 0x45;
  *p++ = 0;
  p = put16(p, (unsigned)(20 + size));
  p = put32(p, 0x40000000u); /* id 0, don't fragment */
  *p++ = 64;
  *p++ = (unsigned char)protocol;
  p = put16(p, 0);
  p = put32(p, 0x0A000000u | from);
  p = put32(p, 0x0A000002u);
  fwrite(head, 1, sizeof head, file);
  fwrite(l4, 1, size, file);
  written += sizeof head + size;
}

static void udp(unsigned port, const unsigned char* payload, size_t size) {
  unsigned char datagram[2048];
  unsigned char* p = put16(datagram, port);
  p = put16(p, kUDPPort);
  p = put16(p, (unsigned)(8 + size));
  p = put16(p, 0);
  memcpy(p, payload, size);
  record(17, 1, datagram, 8 + size);
}

struct Stream {
  unsigned from, port, to;
  uint32_t seq;
};

static void segment(struct Stream* s, unsigned flags, const unsigned char* payload, size_t size) {
  unsigned char tcp[20 + kSegment + 64];
  unsigned char* p = put16(tcp, s->port);
  p = put16(p, s->to);
  p = put32(p, s->seq);
  p = put32(p, 1);
  *p++ = 5 << 4;
  *p++ = (unsigned char)flags;
  p = put16(p, 65535);
  p = put32(p, 0);
  memcpy(p, payload, size);
  record(6, s->from, tcp, 20 + size);
  s->seq += (uint32_t)size + ((flags & 0x02) ? 1 : 0);
}

/* A segment of whole frames, alternately small and worked: SLIP (END after each, escapes not
 * needed by these bytes) or each after its size; gives the count of messages. */
static unsigned frames(struct Stream* s, int slip) {
  unsigned char payload[kSegment + 64];
  size_t used = 0;
  unsigned count = 0;
  for (;;) {
    unsigned char message[64];
    size_t n = (count % 2) ? worked(message) : small(message, (int32_t)count);
    size_t framed = n + (slip ? 1 : 4);
    if (used + framed > kSegment) break;
    if (slip) {
      memcpy(payload + used, message, n);
      payload[used + n] = 0xC0;
    } else {
      put32(payload + used, (uint32_t)n);
      memcpy(payload + used + 4, message, n);
    }
    used += framed;
    ++count;
  }
  segment(s, 0x18, payload, used);
  return count;
}

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && strcmp(argv[3], "udp") == 0)) {
    fprintf(stderr, "usage: capture_gen FILE MEGABYTES [udp]\n");
    return 2;
  }
  file = fopen(argv[1], "wb");
  if (file == NULL) {
    perror("capture_gen");
    return 1;
  }
  static char buffer[1 << 20];
  setvbuf(file, buffer, _IOFBF, sizeof buffer);
  const uint64_t target = (uint64_t)strtoull(argv[2], NULL, 10) << 20;
  unsigned char header[24];
  unsigned char* p = putLE32(header, 0xA1B2C3D4u);
  p[0] = 2, p[1] = 0, p[2] = 4, p[3] = 0;
  p = putLE32(p + 4, 0);
  p = putLE32(p, 0);
  p = putLE32(p, 262144);
  putLE32(p, 1);
  fwrite(header, 1, sizeof header, file);
  written = sizeof header;

  unsigned char shapes[4][1024];
  const size_t sizes[4] = {small(shapes[0], 1), worked(shapes[1]), wide(shapes[2]),
                           bundle(shapes[3])};
  const unsigned messages[4] = {1, 1, 1, 10};
  struct Stream slip = {3, 50000, kSLIPPort, 1000};
  struct Stream length = {4, 50001, kLengthPort, 1000};
  const int streams = argc == 3;
  if (streams) {
    segment(&slip, 0x02, NULL, 0);
    segment(&length, 0x02, NULL, 0);
  }
  unsigned long long datagrams = 0, udpMessages = 0, slipMessages = 0, lengthMessages = 0;
  while (written < target) {
    for (int i = 0; i < 4; ++i) {
      udp(40000 + (unsigned)i, shapes[i], sizes[i]);
      ++datagrams;
      udpMessages += messages[i];
    }
    if (streams) {
      slipMessages += frames(&slip, 1);
      lengthMessages += frames(&length, 0);
    }
  }
  if (streams) {
    segment(&slip, 0x11, NULL, 0);
    segment(&length, 0x11, NULL, 0);
  }
  if (fclose(file) != 0) {
    perror("capture_gen");
    return 1;
  }
  printf("%llu %llu %llu %llu %llu\n", datagrams, udpMessages, slipMessages, lengthMessages,
         (unsigned long long)written);
  return 0;
}
