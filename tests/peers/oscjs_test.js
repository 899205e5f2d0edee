// osc.js (npm "osc") against ours: its UDP and SLIP-over-TCP ports send to veltrum, and its
// receivers read what veltrum-send sends. Usage: node oscjs_test.js VELTRUM VELTRUM_SEND
//
// What osc.js and we read differently, and who is right:
// - The tag I carries no data. OSC 1.0 names it Infinitum; osc.js reads it as 1 (the "Impulse"
//   of later OSC drafts), veltrum as 2147483647. The bytes agree; only the value given to a tag
//   without data differs, and neither is wrong on the wire.
// - osc.js keeps a colour's alpha as a fraction, a / 255, and rounds it back when it writes;
//   veltrum's JSON form leaves the colour's components out and prints {}.
// - osc.js puts an END before every SLIP frame as well as after it. RFC 1055 allows that and
//   veltrum ignores the empty frames between two ENDs.
// - osc.js reads an array as ending at the first ']' of the type tags, so it cannot read nested
//   arrays from any sender (it writes them right). OSC 1.0 lets arrays nest, so veltrum is right
//   to read and veltrum-send to write them; nested arrays from veltrum-send are proved against
//   veltrum, and only flat ones go to osc.js here.
// - osc.js reads a character code with String.fromCharCode and writes charCodeAt(0): UTF-16
//   units, so it mangles characters beyond U+FFFF. veltrum and veltrum-send read and write code
//   points; the characters here lie below U+FFFF, where both agree.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const net = require('node:net');
const { after, test } = require('node:test');
const osc = require('osc');

const [VELTRUM, SEND] = process.argv.slice(2);
// The words that run each program under test: none for a native build, Wine's launcher for a
// Windows build.
const LAUNCHER = (process.env.VELTRUM_TEST_LAUNCHER || '').split(' ').filter((word) => word);
// No wait in these tests lasts longer than this.
const WAIT_MS = 5000;
// `timeout` ends a started program after this many seconds even if this script dies first.
const LIFETIME_S = '60';

const children = new Set();
function endChildren() {
  for (const child of children) child.kill('SIGTERM');
}
after(endChildren);
process.on('exit', endChildren);

// Runs a program with its standard output gathered into `lines`.
function start(command, args) {
  const child = childProcess.spawn('timeout', [LIFETIME_S, ...LAUNCHER, command, ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  children.add(child);
  child.on('exit', () => children.delete(child));
  child.lines = [];
  let partial = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    const parts = (partial + chunk).split('\n');
    partial = parts.pop();
    child.lines.push(...parts);
  });
  return child;
}

async function until(ready, what) {
  const deadline = Date.now() + WAIT_MS;
  while (!ready()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// A loopback port that was free a moment ago.
function freePort(kind) {
  return new Promise((resolve, reject) => {
    if (kind === 'udp') {
      const s = dgram.createSocket('udp4');
      s.on('error', reject);
      s.bind(0, '127.0.0.1', () => {
        const { port } = s.address();
        s.close(() => resolve(port));
      });
    } else {
      const s = net.createServer();
      s.on('error', reject);
      s.listen(0, '127.0.0.1', () => {
        const { port } = s.address();
        s.close(() => resolve(port));
      });
    }
  });
}

// veltrum prints nothing when it is ready, so its socket is looked up in the kernel's tables:
// a bound UDP socket has state 07, a listening TCP socket 0A.
function bound(kind, port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  const state = kind === 'udp' ? '07' : '0A';
  return fs
    .readFileSync(`/proc/net/${kind}`, 'utf8')
    .split('\n')
    .slice(1)
    .some((line) => {
      const fields = line.trim().split(/\s+/);
      return fields.length > 3 && fields[1].endsWith(`:${hex}`) && fields[3] === state;
    });
}

async function startVeltrum(kind, framing = ['--slip'], extra = []) {
  const port = await freePort(kind);
  const args = ['--ip', '127.0.0.1', '--port', String(port), ...extra];
  if (kind === 'tcp') args.push('--protocol', 'tcp', ...framing);
  const child = start(VELTRUM, args);
  await until(() => bound(kind, port), `veltrum on ${kind} ${port}`);
  return { child, port };
}

// veltrum also announces every datagram and shows its bytes; the messages are the JSON lines.
function jsonLines(child) {
  return child.lines.filter((line) => line.startsWith('{'));
}

function runSend(args) {
  return new Promise((resolve) => {
    const [command, ...words] = [...LAUNCHER, SEND, ...args];
    childProcess.execFile(command, words, { timeout: 10000 }, (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, stdout, stderr });
    });
  });
}

async function send(args) {
  const r = await runSend(args);
  assert.equal(r.stderr, '');
  assert.equal(r.code, 0);
}

// A decoded osc.js packet in plain values, so that deepEqual can compare it.
function plain(packet) {
  if (packet.packets) {
    return { timeTag: packet.timeTag.raw, packets: packet.packets.map(plain) };
  }
  return {
    address: packet.address,
    args: packet.args.map(plainArg),
  };
}

function plainArg(arg) {
  if (Array.isArray(arg)) return arg.map(plainArg);
  const { type, value } = arg;
  if (type === 'h') return { type, value: value.toString() };
  if (type === 'b' || type === 'm') return { type, value: Buffer.from(value).toString('hex') };
  // A time tag's native reading of "immediately" is the moment it was read.
  if (type === 't') return { type, value: value.raw };
  return { type, value };
}

// --- osc.js to veltrum -----------------------------------------------------------------------

// One argument of every tag that both sides know.
const ALL = {
  address: '/all',
  args: [
    { type: 'i', value: -7 },
    { type: 'h', value: osc.Long.fromString('9000000000') },
    { type: 'f', value: 0.1 },
    { type: 'd', value: -0.5 },
    { type: 's', value: 'a<b' },
    { type: 'b', value: new Uint8Array([0xc0, 0xdb, 0x00]) },
    { type: 'r', value: { r: 255, g: 128, b: 0, a: 0.75 } },
    { type: 'T' },
    { type: 'F' },
    { type: 'N' },
    { type: 'I' },
  ],
};
const ALL_JSON =
  '{"address":"/all","args":[{"value":-7,"type":"i"},{"value":9000000000,"type":"h"},' +
  '{"value":0.1,"type":"f"},{"value":-0.5,"type":"d"},{"value":"a\\u003cb","type":"s"},' +
  '{"value":"wNsA","type":"b"},{"value":{},"type":"r"},{"value":true,"type":"T"},' +
  '{"value":false,"type":"F"},{"value":null,"type":"N"},{"value":2147483647,"type":"I"}]}';

const LIMITS = {
  address: '/lim',
  args: [
    { type: 'i', value: -2147483648 },
    { type: 'h', value: osc.Long.MIN_VALUE },
    { type: 'f', value: -0 },
    { type: 'd', value: 1e21 },
    { type: 'b', value: new Uint8Array([]) },
    { type: 's', value: '' },
  ],
};
const LIMITS_JSON =
  '{"address":"/lim","args":[{"value":-2147483648,"type":"i"},' +
  '{"value":-9223372036854775808,"type":"h"},{"value":-0,"type":"f"},' +
  '{"value":1e+21,"type":"d"},{"value":"","type":"b"},{"value":"","type":"s"}]}';

// A message, then a bundle of two: veltrum prints the three messages in that order.
const NESTED = {
  timeTag: { raw: [0, 1] },
  packets: [
    { address: '/a', args: [{ type: 'i', value: 1 }] },
    {
      timeTag: { raw: [3000000000, 5] },
      packets: [
        { address: '/b', args: [] },
        { address: '/c', args: [{ type: 's', value: 'x' }] },
      ],
    },
  ],
};
const NESTED_JSON = [
  '{"address":"/a","args":[{"value":1,"type":"i"}]}',
  '{"address":"/b","args":[]}',
  '{"address":"/c","args":[{"value":"x","type":"s"}]}',
];

const WANT = [ALL_JSON, LIMITS_JSON, ...NESTED_JSON];

test('osc.js UDPPort to veltrum over UDP', async () => {
  const veltrum = await startVeltrum('udp');
  const port = new osc.UDPPort({
    localAddress: '127.0.0.1',
    localPort: 0,
    remoteAddress: '127.0.0.1',
    remotePort: veltrum.port,
    metadata: true,
  });
  const ready = new Promise((resolve) => port.on('ready', resolve));
  port.open();
  await ready;
  for (const packet of [ALL, LIMITS, NESTED]) port.send(packet);
  await until(() => jsonLines(veltrum.child).length >= WANT.length, 'the JSON lines');
  port.close();
  assert.deepEqual(jsonLines(veltrum.child), WANT);
});

test('osc.js TCPSocketPort to veltrum over TCP with SLIP', async () => {
  const veltrum = await startVeltrum('tcp');
  const port = new osc.TCPSocketPort({ address: '127.0.0.1', port: veltrum.port, metadata: true });
  const ready = new Promise((resolve) => port.on('ready', resolve));
  port.open();
  await ready;
  for (const packet of [ALL, LIMITS, NESTED]) port.send(packet);
  await until(() => veltrum.child.lines.length >= WANT.length, 'the JSON lines');
  port.close();
  // Over TCP nothing but the messages is printed.
  assert.deepEqual(veltrum.child.lines, WANT);
});

// osc.js frames TCP with SLIP, and its streams begin with END: --framing auto sees SLIP.
for (const framing of ['slip', 'auto']) {
  test(`osc.js TCPSocketPort to veltrum over TCP with --framing ${framing}`, async () => {
    const veltrum = await startVeltrum('tcp', ['--framing', framing]);
    const port = new osc.TCPSocketPort({ address: '127.0.0.1', port: veltrum.port, metadata: true });
    const ready = new Promise((resolve) => port.on('ready', resolve));
    port.open();
    await ready;
    for (const packet of [ALL, LIMITS, NESTED]) port.send(packet);
    await until(() => veltrum.child.lines.length >= WANT.length, 'the JSON lines');
    port.close();
    assert.deepEqual(veltrum.child.lines, WANT);
  });
}

// The optional types, which veltrum reads with --types all: arrays (nested, and empty), time
// tags (one "immediately"), a symbol, characters and a MIDI message.
const OPTIONAL = {
  address: '/opt',
  args: [
    { type: 'i', value: 1 },
    [{ type: 's', value: 'x' }, [{ type: 'f', value: 0.5 }, { type: 'T' }], []],
    { type: 't', value: { raw: [4006838844, 2147483648] } },
    { type: 't', value: { raw: [0, 1] } },
    { type: 'S', value: 'sym' },
    { type: 'c', value: 'é' },
    { type: 'c', value: '"' },
    { type: 'm', value: new Uint8Array([0, 0x90, 60, 127]) },
  ],
};
const OPTIONAL_JSON =
  '{"address":"/opt","args":[{"value":1,"type":"i"},{"value":[{"value":"x","type":"s"},' +
  '{"value":[{"value":0.5,"type":"f"},{"value":true,"type":"T"}],"type":"["},' +
  '{"value":[],"type":"["}],"type":"["},' +
  '{"value":"2026-12-21T10:47:24.500000Z","type":"t"},{"value":"immediately","type":"t"},' +
  '{"value":"sym","type":"S"},{"value":"é","type":"c"},{"value":"\\"","type":"c"},' +
  '{"value":[0,144,60,127],"type":"m"}]}';

test('osc.js arrays, time tags, symbols, characters and MIDI to veltrum --types all', async () => {
  for (const kind of ['udp', 'tcp']) {
    const veltrum = await startVeltrum(kind, ['--slip'], ['--types', 'all']);
    const port =
      kind === 'udp'
        ? new osc.UDPPort({
            localAddress: '127.0.0.1',
            localPort: 0,
            remoteAddress: '127.0.0.1',
            remotePort: veltrum.port,
            metadata: true,
          })
        : new osc.TCPSocketPort({ address: '127.0.0.1', port: veltrum.port, metadata: true });
    const ready = new Promise((resolve) => port.on('ready', resolve));
    port.open();
    await ready;
    port.send(OPTIONAL);
    port.send({ timeTag: { raw: [0, 1] }, packets: [OPTIONAL] });
    await until(() => jsonLines(veltrum.child).length >= 2, `the JSON lines over ${kind}`);
    port.close();
    assert.deepEqual(jsonLines(veltrum.child), [OPTIONAL_JSON, OPTIONAL_JSON]);
  }
});

test('osc.js optional types to veltrum without --types all are refused', async () => {
  const veltrum = await startVeltrum('udp');
  const port = new osc.UDPPort({
    localAddress: '127.0.0.1',
    localPort: 0,
    remoteAddress: '127.0.0.1',
    remotePort: veltrum.port,
    metadata: true,
  });
  const ready = new Promise((resolve) => port.on('ready', resolve));
  port.open();
  await ready;
  port.send(OPTIONAL);
  // The decoder's own line, then the receiver's report of the same error.
  await until(() => veltrum.child.lines.length >= 4, 'the report');
  port.close();
  assert.deepEqual(veltrum.child.lines.slice(2), ['unsupported osc type: [',
    'unsupported osc type: [']);
});

// --- veltrum-send to osc.js ------------------------------------------------------------------

const SEND_ALL = ['/all', 'ihfdsbrTFNI', '-7', '9000000000', '0.1', '-0.5', 'a<b', 'c0db00',
  'ff8000c0'];
const DECODED_ALL = {
  address: '/all',
  args: [
    { type: 'i', value: -7 },
    { type: 'h', value: '9000000000' },
    { type: 'f', value: Math.fround(0.1) },
    { type: 'd', value: -0.5 },
    { type: 's', value: 'a<b' },
    { type: 'b', value: 'c0db00' },
    { type: 'r', value: { r: 255, g: 128, b: 0, a: 192 / 255 } },
    { type: 'T', value: true },
    { type: 'F', value: false },
    { type: 'N', value: null },
    { type: 'I', value: 1 },
  ],
};
const SEND_BUNDLE = ['/a', 'i', '-2147483648', '--', '/b', 'h', '-9223372036854775808', '--',
  '/c', 'bs', '', ''];
// The time tag of a bundle from veltrum-send is "immediately": seconds 0, fraction 1.
const DECODED_BUNDLE = {
  timeTag: [0, 1],
  packets: [
    { address: '/a', args: [{ type: 'i', value: -2147483648 }] },
    { address: '/b', args: [{ type: 'h', value: '-9223372036854775808' }] },
    { address: '/c', args: [{ type: 'b', value: '' }, { type: 's', value: '' }] },
  ],
};

// Gathers into `got` every packet that a port decodes, and every error that it reports.
function collect(port, got) {
  port.on('osc', (packet) => got.packets.push(plain(packet)));
  port.on('error', (error) => got.errors.push(String(error)));
}

test('veltrum-send to an osc.js UDPPort', async () => {
  const localPort = await freePort('udp');
  const port = new osc.UDPPort({ localAddress: '127.0.0.1', localPort, metadata: true });
  const got = { packets: [], errors: [] };
  collect(port, got);
  const ready = new Promise((resolve) => port.on('ready', resolve));
  port.open();
  await ready;
  try {
    const to = ['127.0.0.1', String(localPort)];
    await send([...to, ...SEND_ALL]);
    await send(['--bundle', '--count', '2', ...to, ...SEND_BUNDLE]);
    await until(() => got.packets.length >= 3, 'three packets');
  } finally {
    port.close();
  }
  assert.deepEqual(got.errors, []);
  assert.deepEqual(got.packets, [DECODED_ALL, DECODED_BUNDLE, DECODED_BUNDLE]);
});

const SEND_OPTIONAL = ['/opt', 'i[sT]ttScm', '1', 'x', '2026-12-21T10:47:24.5Z',
  'immediately', 'sym', 'é', '00903c7f'];
const DECODED_OPTIONAL = {
  address: '/opt',
  args: [
    { type: 'i', value: 1 },
    [{ type: 's', value: 'x' }, { type: 'T', value: true }],
    { type: 't', value: [4006838844, 2147483648] },
    { type: 't', value: [0, 1] },
    { type: 'S', value: 'sym' },
    { type: 'c', value: 'é' },
    { type: 'm', value: '00903c7f' },
  ],
};

test('veltrum-send arrays, time tags, symbols, characters and MIDI to osc.js', async () => {
  const localPort = await freePort('udp');
  const port = new osc.UDPPort({ localAddress: '127.0.0.1', localPort, metadata: true });
  const got = { packets: [], errors: [] };
  collect(port, got);
  const ready = new Promise((resolve) => port.on('ready', resolve));
  port.open();
  await ready;
  try {
    await send(['127.0.0.1', String(localPort), ...SEND_OPTIONAL]);
    await until(() => got.packets.length >= 1, 'the packet');
  } finally {
    port.close();
  }
  assert.deepEqual(got.errors, []);
  assert.deepEqual(got.packets, [DECODED_OPTIONAL]);
});

test('veltrum-send over TCP with SLIP to an osc.js TCPSocketPort', async () => {
  const got = { packets: [], errors: [] };
  const sockets = [];
  const server = net.createServer((socket) => {
    sockets.push(socket);
    collect(new osc.TCPSocketPort({ socket, metadata: true }), got);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const to = ['--protocol', 'tcp', '127.0.0.1', String(server.address().port)];
    await send(['--count', '2', ...to, ...SEND_ALL]);
    await until(() => got.packets.length >= 2, 'two packets');
    await send(['--bundle', ...to, ...SEND_BUNDLE]);
    await until(() => got.packets.length >= 3, 'three packets');
  } finally {
    for (const socket of sockets) socket.destroy();
    server.close();
  }
  assert.deepEqual(got.errors, []);
  assert.deepEqual(got.packets, [DECODED_ALL, DECODED_ALL, DECODED_BUNDLE]);
});
