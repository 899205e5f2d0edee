// A JavaScript OSC server beside veltrum in tcp_bench.sh: npm's osc package reads SLIP-framed
// OSC from every TCP connection and each message is printed as one JSON line, in veltrum's
// shape, with one blocking write per line.
//
//   node bench/tcp_osc_server.js PORT
"use strict";

const fs = require("fs");
const net = require("net");
const osc = require("osc");

const port = Number(process.argv[2]);

// fd 1 is left as the shell opened it (blocking), since process.stdout is never touched; the
// retry only guards against a descriptor that is non-blocking all the same.
function writeLine(text) {
  const line = Buffer.from(text + "\n");
  for (let done = 0; done < line.length;) {
    try {
      done += fs.writeSync(1, line, done);
    } catch (error) {
      if (error.code !== "EAGAIN") throw error;
    }
  }
}

net.createServer((socket) => {
  const oscPort = new osc.TCPSocketPort({ socket, metadata: true });
  oscPort.on("message", (message) => {
    const args = message.args.map((arg) => ({ value: arg.value, type: arg.type }));
    writeLine(JSON.stringify({ address: message.address, args }));
  });
  oscPort.on("error", (error) => writeLine(String(error.message || error)));
}).listen(port, "127.0.0.1");
