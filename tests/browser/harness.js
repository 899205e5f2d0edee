// What the browser tests share: free ports, the programs started behind an optional launcher and
// ended by their pids, and waiting for the page to answer.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');

const started = [];  // every process a test starts, ended by its pid

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// With VELTRUM_TEST_LAUNCHER (a Windows build under Wine, say), veltrum and veltrum-send run
// behind it, its words split at blanks as the end-to-end harness splits them.
const launcher = (process.env.VELTRUM_TEST_LAUNCHER || '').split(' ').filter(Boolean);
const launched = (program, args) =>
  launcher.length > 0 ? [launcher[0], [...launcher.slice(1), program, ...args]] : [program, args];

function start(program, programArgs, outFile) {
  const out = outFile ? fs.openSync(outFile, 'w') : 'ignore';
  const [command, args] = launched(program, programArgs);
  const child = spawn(command, args, { stdio: ['ignore', out, 'ignore'] });
  started.push(child);
  return child;
}

async function waitForHTTP(port) {
  // A program under Wine takes some seconds to start.
  for (let i = 0; i < 400; i++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/`)).ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the page never answered');
}

// OSC bytes of a message with int, float and string arguments.
function osc(address, ...args) {
  const pad = (b) => Buffer.concat([b, Buffer.alloc(4 - (b.length % 4))]);
  const tags = pad(Buffer.from(',' + args.map(([t]) => t).join('')));
  const values = args.map(([t, v]) => {
    if (t === 's') return pad(Buffer.from(v));
    const b = Buffer.alloc(4);
    if (t === 'f') b.writeFloatBE(v); else b.writeInt32BE(v);
    return b;
  });
  return Buffer.concat([pad(Buffer.from(address, 'latin1')), tags, ...values]);
}

function endStarted() {
  for (const child of started) {
    if (child && child.exitCode === null && child.pid) {
      try { process.kill(child.pid, 'SIGKILL'); } catch {}
    }
  }
}

module.exports = { started, freePort, launched, start, waitForHTTP, endStarted, osc };
