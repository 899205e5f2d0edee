#!/usr/bin/env python3
"""Runs every example in the EXAMPLES sections of the manual pages and checks what it prints.

Each example's commands are read from the page itself, so an example that changes without its
scenario here, or a scenario whose example is gone, fails the test. The ports of the page (8888,
9000, 8000) become free ports on 127.0.0.1, and `veltrum` and `veltrum-send` the built programs;
everything else runs as written, through bash.

Usage: man_examples_test.py VELTRUM VELTRUM_SEND MAN_DIR
Exit status 77 (skipped) when jq or oscsend is missing, unless VELTRUM_REQUIRE_PEERS=1.
"""

import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
DEADLINE = 10.0  # seconds any one wait may take


def unescape(text):
    """Roman text of a groff line: the escapes the pages use, and the font requests dropped."""
    text = re.sub(r'^\.(B|BR|I|BI)\s+', '', text)
    for escape, plain in (('\\-', '-'), ('\\(aq', "'"), ('\\(dq', '"'), ('\\e', '\\')):
        text = text.replace(escape, plain)
    return text


def examples(page):
    """The blocks of the EXAMPLES section: lists of lines between .RS and .RE."""
    lines = open(page, encoding='utf-8').read().split('\n')
    start = lines.index('.SH EXAMPLES')
    blocks, block = [], None
    for line in lines[start + 1:]:
        if line.startswith('.SH'):
            break
        if line.startswith('.RS'):
            block = []
        elif line.startswith('.RE'):
            blocks.append(block)
            block = None
        elif block is not None and line not in ('.nf', '.fi', '.br', '.PP'):
            block.append(unescape(line))
    # A command broken over lines at a pipe is one command.
    joined = []
    for block in blocks:
        out = []
        for line in block:
            if out and out[-1].endswith('|'):
                out[-1] += ' ' + line
            else:
                out.append(line)
        joined.append(out)
    return joined


def free_port():
    """A port free for both UDP and TCP on 127.0.0.1, below the ephemeral range, so that the
    sockets other tests open meanwhile (which take ephemeral ports) cannot take it from us."""
    while True:
        port = random.randrange(20000, 32768)
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp, \
                    socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                tcp.bind(('0.0.0.0', port))
                udp.bind(('0.0.0.0', port))
            return port
        except OSError:
            continue


class Run:
    """One example's world: its ports, its programs, and the processes it started."""

    def __init__(self, veltrum, sender, workdir):
        self.veltrum, self.sender, self.workdir = veltrum, sender, workdir
        self.ports = {page_port: free_port() for page_port in ('8888', '9000', '8000')}
        self.processes = []

    def command(self, text):
        """The page's command with our programs and ports; veltrum-send before veltrum."""
        text = re.sub(r'(^|\|\s*)veltrum-send\b', lambda m: m.group(1) + self.sender, text)
        # A receiver on its default port gets the page's 8888 given, so it too is a free one.
        text = re.sub(r'(^|\|\s*)veltrum\b(?!-)(?![^|]*--port)',
                      lambda m: m.group(1) + 'veltrum --port 8888', text)
        text = re.sub(r'(^|\|\s*)veltrum\b(?!-)', lambda m: m.group(1) + self.veltrum, text)
        for page_port, port in self.ports.items():
            text = re.sub(r'\b%s\b' % page_port, str(port), text)
        return text

    def port(self, page_port):
        return self.ports[page_port]

    def start(self, text, name):
        """Starts a command that runs until ended, its output in files named after `name`."""
        out = open(os.path.join(self.workdir, name + '.out'), 'wb')
        err = open(os.path.join(self.workdir, name + '.err'), 'wb')
        process = subprocess.Popen(['bash', '-c', 'exec ' + self.command(text)
                                    if '|' not in text and '>' not in text
                                    else self.command(text)],
                                   cwd=self.workdir, stdout=out, stderr=err,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        self.processes.append(process)
        return process

    def run(self, text):
        """Runs a command that ends by itself; fails the example on a non-zero status."""
        result = subprocess.run(['bash', '-c', self.command(text)], cwd=self.workdir,
                                capture_output=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError('%r exited with %d: %s' % (text, result.returncode,
                                                             result.stderr.decode()))

    def send(self, *args, protocol=None, port='8888'):
        """One message from the built sender, to the page's `port`."""
        argv = [self.sender] + (['--protocol', protocol] if protocol else [])
        subprocess.run(argv + ['127.0.0.1', str(self.ports[port])] + list(args), check=True,
                       timeout=10)

    def output(self, name):
        with open(os.path.join(self.workdir, name + '.out'), 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def wait_for(self, name, predicate, what):
        """Waits until the output of `name` satisfies `predicate`."""
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            if predicate(self.output(name)):
                return self.output(name)
            time.sleep(0.05)
        raise AssertionError('%s: no %s in %r' % (name, what, self.output(name)))

    def wait_listening(self, protocol, page_port):
        """Until a socket is bound on the port: a TCP connect, or the UDP port taken."""
        port = self.ports[page_port]
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            if protocol == 'tcp':
                try:
                    socket.create_connection(('127.0.0.1', port), timeout=1).close()
                    return
                except OSError:
                    pass
            else:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
                    try:
                        probe.bind(('0.0.0.0', port))
                    except OSError:
                        return
            time.sleep(0.05)
        raise AssertionError('nothing listens on %s port %d' % (protocol, port))

    def stop(self, process, sig=signal.SIGTERM):
        """Ends a started command's whole process group; returns its status."""
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            return process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            return process.wait()

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                self.stop(process, signal.SIGKILL)


def lines(text):
    return [line for line in text.split('\n') if line]


A42 = '{"address":"/a","args":[{"value":42,"type":"i"}]}'
A1 = '{"address":"/a","args":[{"value":1,"type":"i"}]}'


# Each scenario gets the example's lines (commands, then any output the page shows) and a Run.
def listen_and_printf(r, block):
    receiver, printf = block
    r.start(receiver, 'veltrum')
    r.wait_listening('udp', '8888')
    r.run(printf)
    out = r.wait_for('veltrum', lambda o: A42 in o, 'message line')
    assert lines(out) == ['Received UDP packet', '[47 97 0 0 44 105 0 0 0 0 0 42]', A42], out


def pretty_print(r, block):
    pipeline = r.start(block[0], 'pipe')
    r.wait_listening('udp', '8888')
    r.send('/a', 'i', '42')
    # jq holds its output until its input ends when it writes to a file rather than a
    # terminal; veltrum alone is ended, so grep and jq see the end and finish.
    time.sleep(0.3)
    subprocess.run(['pkill', '-TERM', '-g', str(pipeline.pid), '-x', 'veltrum'], check=True)
    expected = '{\n  "address": "/a",\n  "args": [\n    {\n      "value": 42,\n' \
               '      "type": "i"\n    }\n  ]\n}\n'
    r.wait_for('pipe', lambda o: o == expected, 'pretty-printed message')


def optional_types(r, block):
    receiver, sender = block
    r.start(receiver, 'veltrum')
    r.wait_listening('udp', '8888')
    r.run(sender)
    line = ('{"address":"/note","args":[{"value":"sine","type":"S"},'
            '{"value":[0,144,60,127],"type":"m"},{"value":[{"value":60,"type":"i"},'
            '{"value":100,"type":"i"}],"type":"["}]}')
    r.wait_for('veltrum', lambda o: line in lines(o), 'optional-type message')


def slip_on_loopback(r, block):
    r.start(block[0], 'veltrum')
    r.wait_listening('tcp', '9000')
    r.send('/a', 'i', '42', protocol='tcp', port='9000')
    r.wait_for('veltrum', lambda o: lines(o) == [A42], 'SLIP message')


def framing_auto_with_liblo(r, block):
    receiver, oscsend, shown = block
    assert shown == A1, shown
    r.start(receiver, 'veltrum')
    r.wait_listening('tcp', '9000')
    r.run(oscsend)
    r.wait_for('veltrum', lambda o: lines(o) == [shown], 'the line the page shows')


def watch_faders(r, block):
    r.start(block[0], 'veltrum')
    r.wait_listening('udp', '8888')
    r.send('/mixer/ch1/mute', 'T')
    r.send('/mixer/ch1/fader', 'f', '0.75')
    pattern = (r'\{"address":"/mixer/ch1/fader","args":\[\{"value":0\.75,"type":"f"\}\],'
               r'"source":"127\.0\.0\.1:\d+","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z"\}')
    out = r.wait_for('veltrum', lambda o: re.search(pattern, o), 'fader line')
    assert re.fullmatch(pattern, out.strip()), out


def live_page(r, block):
    r.start(block[0], 'veltrum')
    r.wait_listening('udp', '9000')
    r.wait_listening('tcp', '8000')
    r.send('/fader/1', 'f', '0.5', port='9000')
    path = os.path.join(r.workdir, 'session.jsonl')
    end = time.monotonic() + DEADLINE
    while '/fader/1' not in open(path).read() and time.monotonic() < end:
        time.sleep(0.05)
    assert re.search(r'\{"address":"/fader/1","args":\[\{"value":0\.5,"type":"f"\}\],'
                     r'"source":"127\.0\.0\.1:\d+"\}', open(path).read()), open(path).read()
    with socket.create_connection(('127.0.0.1', r.port('8000')), timeout=DEADLINE) as page:
        page.sendall(b'GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n'
                     % r.port('8000'))
        reply = b''
        while chunk := page.recv(65536):
            reply += chunk
    assert reply.startswith(b'HTTP/1.1 200 OK\r\n') and b'<title>veltrum</title>' in reply, reply


def multicast_with_stats(r, block):
    process = r.start(block[0], 'veltrum')
    time.sleep(0.5)
    if process.poll() is not None:
        # Without a route for multicast the group cannot be joined; that is reported as the
        # manual page says, with status 1.
        out = r.output('veltrum')
        assert process.returncode == 1 and out.startswith('join udp4 239.1.2.3: setsockopt: '), \
            (process.returncode, out)
        print('  (no multicast route here: the join failure was reported as documented)')
        return
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        s.sendto(b'/a\0\0,i\0\0\0\0\0\x2a', ('239.1.2.3', r.port('8888')))
    r.wait_for('veltrum', lambda o: A42 in o, 'the group\'s message')
    status = r.stop(process, signal.SIGINT)
    err = open(os.path.join(r.workdir, 'veltrum.err')).read()
    assert status in (130, -signal.SIGINT), status
    assert re.fullmatch(r'stats: packets=1 messages=1 errors=0 filtered=0 dropped=(\d+|n/a) open=0 '
                        r'connections=0 rate=[0-9.]+/s\n', err), err


def sender_worked_example(r, block):
    command, *shown = block
    r.start('veltrum --quiet', 'veltrum')
    r.wait_listening('udp', '8888')
    r.run(command)
    line = ''.join(shown)
    r.wait_for('veltrum', lambda o: lines(o) == [line], 'the line the page shows')


def sender_udp_and_tcp(r, block):
    r.start('veltrum --quiet', 'udp')
    r.start('veltrum --protocol tcp --slip', 'tcp')
    r.wait_listening('udp', '8888')
    r.wait_listening('tcp', '8888')
    for command in block:
        r.run(command)
    r.wait_for('udp', lambda o: lines(o) == ['{"address":"/ping","args":[]}'], '/ping')
    r.wait_for('tcp', lambda o: lines(o) == [
        '{"address":"/light/on","args":[{"value":true,"type":"T"}]}'], '/light/on')


def sender_optional_types(r, block):
    r.start('veltrum --quiet --types all', 'veltrum')
    r.wait_listening('udp', '8888')
    r.run(block[0])
    line = ('{"address":"/note","args":[{"value":"sine","type":"S"},{"value":"é","type":"c"},'
            '{"value":[0,144,60,127],"type":"m"},{"value":"immediately","type":"t"},'
            '{"value":[{"value":60,"type":"i"},{"value":100,"type":"i"}],"type":"["}]}')
    r.wait_for('veltrum', lambda o: lines(o) == [line], 'optional-type message')


def sender_bundle(r, block):
    r.start('veltrum --quiet', 'veltrum')
    r.wait_listening('udp', '8888')
    r.run(block[0])
    r.wait_for('veltrum', lambda o: lines(o) == [
        A1, '{"address":"/b","args":[{"value":"two","type":"s"}]}', '{"address":"/c","args":[]}'],
        'the bundle\'s three messages')


def sender_count_and_rate(r, block):
    r.start('veltrum --quiet --time', 'veltrum')
    r.wait_listening('udp', '8888')
    started = time.monotonic()
    r.run(block[0])
    took = time.monotonic() - started
    out = r.wait_for('veltrum', lambda o: len(lines(o)) == 100, 'a hundred messages')
    assert all(line.startswith('{"address":"/tick","args":[{"value":1,"type":"h"}]')
               for line in lines(out)), out
    # Ten a second: the hundredth goes out 9.9 s after the first.
    assert took >= 9.5, took


def record_and_replay(r, block):
    recorder, replay = block
    process = r.start(recorder, 'recorder')
    r.wait_listening('udp', '9000')
    path = os.path.join(r.workdir, 'show.jsonl')

    def recorded(address):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            with open(path, encoding='utf-8') as f:
                text = f.read()
            if '"address":"%s"' % address in text:
                return
            time.sleep(0.05)
        raise AssertionError('%s was not recorded: %r' % (address, text))

    r.send('/fader/1', 'f', '0.5', port='9000')
    recorded('/fader/1')
    time.sleep(0.4)
    r.send('/mixer/mute', 'T', port='9000')
    recorded('/mixer/mute')
    r.stop(process)
    r.start('veltrum --port 8000 --quiet', 'player')
    r.wait_listening('udp', '8000')
    started = time.monotonic()
    r.run(replay)
    took = time.monotonic() - started
    r.wait_for('player', lambda o: lines(o) == [
        '{"address":"/fader/1","args":[{"value":0.5,"type":"f"}]}',
        '{"address":"/mixer/mute","args":[{"value":true,"type":"T"}]}'], 'the replayed pair')
    # 0.4 s recorded, at twice the speed.
    assert 0.15 <= took <= 1.5, took


def forward_faders(r, block):
    r.start('veltrum --port 8000 --quiet', 'receiver')
    r.wait_listening('udp', '8000')
    r.start(block[0], 'pipeline')
    r.wait_listening('udp', '9000')
    r.send('/fader/2', 'f', '0.25', port='9000')
    r.send('/mixer/mute', 'T', port='9000')
    r.send('/fader/3', 's', 'a<b', port='9000')
    expected = ['{"address":"/fader/2","args":[{"value":0.25,"type":"f"}]}',
                '{"address":"/fader/3","args":[{"value":"a\\u003cb","type":"s"}]}']
    r.wait_for('receiver', lambda o: lines(o) == expected, 'the two fader messages')


def bridge_to_tcp(r, block):
    r.start('veltrum --port 8000 --protocol tcp --slip', 'receiver')
    r.wait_listening('tcp', '8000')
    r.start(block[0], 'bridge')
    r.wait_listening('udp', '9000')
    r.send('/a', 'i', '1', port='9000')
    r.wait_for('receiver', lambda o: lines(o) == [A1], 'the bridged message')


SCENARIOS = {
    'veltrum.1': [
        (['veltrum', "printf '/a\\0\\0,i\\0\\0\\0\\0\\0\\52' >/dev/udp/127.0.0.1/8888"],
         listen_and_printf),
        (["veltrum | grep --line-buffered '^{' | jq ."], pretty_print),
        (['veltrum --types all', 'veltrum-send 127.0.0.1 8888 /note Sm[ii] sine 00903c7f 60 100'],
         optional_types),
        (['veltrum --ip 127.0.0.1 --port 9000 --protocol tcp --slip'], slip_on_loopback),
        (['veltrum --port 9000 --protocol tcp --framing auto',
          'oscsend osc.tcp://127.0.0.1:9000 /a i 1'], framing_auto_with_liblo),
        (["veltrum --quiet --source --time --filter '/mixer/*/fader'"], watch_faders),
        (['veltrum --join 239.1.2.3 --quiet --stats 10'], multicast_with_stats),
        (['veltrum --port 9000 --source --ui 8000 > session.jsonl'], live_page),
    ],
    'veltrum-send.1': [
        (["veltrum-send 127.0.0.1 8888 /mixer/ch1 ifsb -7 0.1 'a<b' 010203"],
         sender_worked_example),
        (['veltrum-send 127.0.0.1 8888 /ping', 'veltrum-send --protocol tcp 127.0.0.1 8888 /light/on T'],
         sender_udp_and_tcp),
        (['veltrum-send 127.0.0.1 8888 /note Scmt[ii] sine é 00903c7f immediately 60 100'],
         sender_optional_types),
        (['veltrum-send --bundle 127.0.0.1 8888 /a i 1 -- /b s two -- /c'], sender_bundle),
        (['veltrum-send --count 100 --rate 10 127.0.0.1 8888 /tick h 1'], sender_count_and_rate),
        (['veltrum --port 9000 --time > show.jsonl',
          'veltrum-send --json --replay --speed 2 127.0.0.1 8000 show.jsonl'], record_and_replay),
        (["veltrum --port 9000 --quiet | jq -c --unbuffered 'select(.address|test(\"^/fader\"))' |"
          " veltrum-send --json 127.0.0.1 8000"], forward_faders),
        (['veltrum --port 9000 | veltrum-send --json --protocol tcp 127.0.0.1 8000'],
         bridge_to_tcp),
    ],
}


def main():
    veltrum, sender, man = (os.path.abspath(p) for p in sys.argv[1:4])
    missing = [tool for tool in ('jq', 'oscsend') if shutil.which(tool) is None]
    if missing:
        if os.environ.get('VELTRUM_REQUIRE_PEERS') == '1':
            print('FAIL: %s missing (VELTRUM_REQUIRE_PEERS=1)' % ', '.join(missing))
            return 1
        print('SKIP: %s missing' % ', '.join(missing))
        return SKIP
    failures = 0
    for page, scenarios in SCENARIOS.items():
        blocks = examples(os.path.join(man, page))
        commands = [b for b in blocks if not b[0].startswith('{')]
        # Output shown on the page goes with the commands before it.
        paired = []
        for block in blocks:
            if block[0].startswith('{') and paired:
                paired[-1] = paired[-1] + block
            else:
                paired.append(block)
        known = {tuple(commands): run for commands, run in scenarios}
        for block in paired:
            command_lines = tuple(l for l in block if not l.startswith('{'))
            if command_lines not in known:
                print('FAIL %s: an example without a scenario here: %r' % (page, block))
                failures += 1
                continue
            run = known.pop(command_lines)
            with tempfile.TemporaryDirectory() as workdir:
                r = Run(veltrum, sender, workdir)
                try:
                    run(r, list(block))
                    print('ok   %s: %s' % (page, ' / '.join(command_lines)))
                except (AssertionError, subprocess.SubprocessError, OSError) as e:
                    print('FAIL %s: %s: %s' % (page, ' / '.join(command_lines), e))
                    failures += 1
                finally:
                    r.close()
        for commands in known:
            print('FAIL %s: a scenario whose example is gone: %r' % (page, commands))
            failures += 1
        del commands
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
