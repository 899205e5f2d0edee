// The live page of veltrum --ui in headless Chromium: what a person would see, asserted on the
// rendered page. Usage: node ui_test.js VELTRUM VELTRUM_SEND CHROMIUM SCREENSHOT
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { started, freePort, launched, start, waitForHTTP, endStarted, osc } = require('./harness');

const [veltrum, veltrumSend, chromium, screenshot] = process.argv.slice(2);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrum-browser.'));

function run(program, programArgs, input) {
  const [command, args] = launched(program, programArgs);
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['pipe', 'ignore', 'inherit'] });
    started.push(child);
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${program} exited ${code}`))));
    child.stdin.end(input || '');
  });
}

// Sends JSON lines through veltrum-send to each receiver; with a rate, replayed at that many
// messages a second from the "time" members it is given.
async function sendLines(ports, lines, rate = 0) {
  const base = Date.UTC(2026, 0, 1);
  const text = lines.map((l, i) => JSON.stringify(rate > 0
    ? { ...l, time: new Date(base + (i * 1000) / rate).toISOString().replace('Z', '000Z') } : l))
    .join('\n') + '\n';
  await Promise.all(ports.map((port) =>
    run(veltrumSend, ['--json', ...(rate > 0 ? ['--replay'] : []), '127.0.0.1', String(port)], text)));
}

// Sends for `ms` milliseconds what a small rig sends, in bursts every 5 ms.
async function stream(port, ms) {
  const socket = dgram.createSocket('udp4');
  const send = (bytes) => socket.send(bytes, port, '127.0.0.1');
  const begin = performance.now();
  let accel = 0, faders = 0, buttons = 0;
  for (let t = 0; t < ms; t = performance.now() - begin) {
    for (; accel < (t * 100) / 1000; accel++) {
      const s = accel / 100;
      const knock = Math.abs(s - 2.2) < 0.03 ? 1.8 : 0;
      send(osc('/accel/xyz', ['f', 0.6 * Math.sin(4.4 * s) + 0.05 * Math.sin(37 * s) + knock],
        ['f', 0.4 * Math.cos(2.8 * s)], ['f', 9.81 + 0.04 * Math.sin(23 * s)]));
    }
    for (; faders < (t * 60) / 1000; faders++) {
      const s = faders / 60;
      for (const n of [1, 3, 4, 5]) {
        send(osc(`/mixer/fader/${n}`, ['f', Math.round(1000 * (0.5 + 0.42 * Math.sin(0.9 * n * s + n))) / 1000]));
      }
    }
    for (; buttons < t / 700; buttons++) send(osc(`/button/${buttons % 4}`, ['i', 1]));
    await new Promise((r) => setTimeout(r, 5));
  }
  await new Promise((r) => setTimeout(r, 50));
  socket.close();
}

const message = (address, ...args) => ({ address, args: args.map(([type, value]) => ({ type, value })) });

const rowCounts = (page) => page.$$eval('#rows tbody tr[data-address]', (trs) =>
  Object.fromEntries(trs.map((tr) => [tr.dataset.address, Number(tr.dataset.count)])));

async function main() {
  const [oscPort, plainPort, uiPort] = [await freePort(), await freePort(), await freePort()];
  const withUI = start(veltrum, ['--ip', '127.0.0.1', '--port', String(oscPort), '--stats', '0.5', '--ui', String(uiPort)],
    path.join(scratch, 'with-ui.out'));
  const withoutUI = start(veltrum, ['--ip', '127.0.0.1', '--port', String(plainPort), '--stats', '0.5'],
    path.join(scratch, 'without-ui.out'));
  await waitForHTTP(uiPort);
  const both = [oscPort, plainPort];

  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${path.join(scratch, 'profile')}`, '--window-size=1440,960'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, args, headless: true,
    defaultViewport: { width: 1440, height: 960 } });
  started.push(browser.process());
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    await page.goto(`http://127.0.0.1:${uiPort}/`);
    await page.waitForSelector('#status[data-state="live"]', { timeout: 10000 });

    // Rows and their counts.
    const lines = [];
    for (let i = 0; i < 5; i++) lines.push(message('/mixer/fader/1', ['f', i / 10]));
    for (let i = 0; i < 3; i++) lines.push(message('/mixer/fader/2', ['i', i]));
    lines.push(message('/label', ['s', 'hello']));
    await sendLines(both, lines);
    await page.waitForFunction(() => document.querySelectorAll('#rows tbody tr[data-address]').length === 3,
      { timeout: 10000 });
    await page.waitForFunction(() => document.querySelector('#messages').textContent === '9', { timeout: 10000 });
    assert.deepEqual(await rowCounts(page), { '/label': 1, '/mixer/fader/1': 5, '/mixer/fader/2': 3 });
    assert.equal(await page.$$eval('tr[data-address="/label"] .args .arg', (args) => args.map((a) => a.textContent).join('')),
      's"hello"');

    // A picked address is plotted, one point per message.
    await page.click('tr[data-address="/mixer/fader/1"]');
    await page.waitForSelector('#legend li[data-address="/mixer/fader/1"]');
    const wave = [];
    for (let i = 0; i < 20; i++) wave.push(message('/mixer/fader/1', ['f', Math.round(500 + 400 * Math.sin(i / 3)) / 1000]));
    await sendLines(both, wave, 40);
    await page.waitForFunction(
      () => document.querySelector('#legend li[data-address="/mixer/fader/1"]')?.dataset.points === '20',
      { timeout: 10000 });
    await page.waitForFunction(() => document.querySelectorAll('#recent li').length === 20, { timeout: 10000 });
    assert.match(await page.$eval('#recent li', (li) => li.textContent), /^\{"address":"\/mixer\/fader\/1"/);

    // The filter takes --filter's patterns, and shows a bad one's error.
    await page.type('#filter', '/mixer/*/2');
    await page.waitForFunction(() => document.querySelectorAll('#rows tbody tr[data-address]').length === 1,
      { timeout: 10000 });
    assert.deepEqual(Object.keys(await rowCounts(page)), ['/mixer/fader/2']);
    await page.$eval('#filter', (input) => { input.value = ''; });
    await page.type('#filter', '/mixer/[');
    await page.waitForSelector('#filter-error:not([hidden])', { timeout: 10000 });
    assert.equal(await page.$eval('#filter-error', (p) => p.textContent), 'unclosed [ at position 8');
    await page.$eval('#filter', (input) => { input.value = ''; input.dispatchEvent(new Event('input')); });
    await page.waitForFunction(() => document.querySelectorAll('#rows tbody tr[data-address]').length === 3,
      { timeout: 10000 });

    // Pause freezes the rows while counting goes on.
    await page.click('#pause');
    await page.waitForSelector('#status[data-state="paused"]');
    await new Promise((r) => setTimeout(r, 300));
    const frozen = await rowCounts(page);
    await sendLines(both, [message('/mixer/fader/2', ['i', 7]), message('/mixer/fader/2', ['i', 8])]);
    await page.waitForFunction(() => document.querySelector('#messages').textContent === '31', { timeout: 10000 });
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await rowCounts(page), frozen);
    await page.click('#pause');
    await page.waitForFunction(
      () => document.querySelector('tr[data-address="/mixer/fader/2"]')?.dataset.count === '5', { timeout: 10000 });

    // A packet that does not decode is listed with veltrum's own words.
    const socket = dgram.createSocket('udp4');
    const bad = Buffer.from('/bad\0\0\0\0,i\0\0', 'latin1');
    for (const port of both) await new Promise((r) => socket.send(bad, port, '127.0.0.1', r));
    socket.close();
    await page.waitForFunction(() => document.querySelectorAll('#error-list li').length === 1, { timeout: 10000 });
    assert.match(await page.$eval('#error-list li', (li) => li.textContent), /\d\d:\d\d:\d\d.+/);
    assert.equal(await page.$eval('#errors', (dd) => dd.textContent), '1');
    // With --stats the header has its counters too: every datagram so far was a packet.
    await page.waitForFunction(() => document.querySelector('#packets').textContent === '32', { timeout: 10000 });

    // What a rig sends, without a pause, for the screenshots: four faders at 60 Hz, an
    // accelerometer at 100 Hz with a knock, a button now and then; /mixer/fader/2 has stopped.
    await page.click('tr[data-address="/mixer/fader/1"]');
    const rig = stream(oscPort, 5600);
    await page.waitForSelector('tr[data-address="/accel/xyz"]', { timeout: 10000 });
    await page.waitForSelector('tr[data-address="/mixer/fader/3"]', { timeout: 10000 });
    for (const address of ['/mixer/fader/3', '/label', '/accel/xyz']) await page.click(`tr[data-address="${address}"]`);
    // An address without numbers gets a short lane that says so.
    await page.waitForFunction(() => document.querySelector('#legend li[data-address="/label"] .pts')?.textContent === 'no numbers',
      { timeout: 10000 });
    // Each value has its own range under it.
    await page.waitForFunction(() => [...document.querySelectorAll('tr[data-address="/accel/xyz"] .argbox')]
      .filter((box) => box.querySelector('.arg') && box.querySelector('.range')).length === 3, { timeout: 10000 });
    await new Promise((r) => setTimeout(r, 4000));
    // Sparklines on a time scale: a live sender reaches the right edge, one that stopped does not.
    const reach = await page.evaluate(() => Object.fromEntries(['/accel/xyz', '/mixer/fader/2'].map((address) => {
      const canvas = document.querySelector(`tr[data-address="${address}"] canvas.spark`);
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height - 3).data;
      let right = -1;
      for (let p = 3; p < data.length; p += 4) if (data[p] > 100) right = Math.max(right, ((p - 3) / 4) % canvas.width);
      return [address, right / canvas.width];
    })));
    assert.ok(reach['/accel/xyz'] > 0.9, `a live sparkline reaches now: ${JSON.stringify(reach)}`);
    assert.ok(reach['/mixer/fader/2'] < 0.7, `a stalled sparkline has an empty tail: ${JSON.stringify(reach)}`);
    assert.deepEqual(problems, []);
    // The README's picture: a laptop's screen, in the dark theme.
    await page.setViewport({ width: 1280, height: 800 });
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    await new Promise((r) => setTimeout(r, 200));
    await page.screenshot({ path: screenshot });
    console.log(`screenshot: ${screenshot}`);
    // And on a phone's screen, which reloads the page: the picks come back from the address,
    // and nothing is wider than the screen.
    await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true });
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await page.waitForSelector('#legend li[data-address="/accel/xyz"]', { timeout: 10000 });
    const phone = screenshot.replace(/\.png$/, '-phone.png');
    await page.screenshot({ path: phone });
    console.log(`screenshot: ${phone}`);
    await rig;
  } finally {
    await browser.close();
  }

  // The same datagrams gave the same standard output with and without the page.
  withUI.kill();
  withoutUI.kill();
  await new Promise((r) => setTimeout(r, 200));
  const a = fs.readFileSync(path.join(scratch, 'with-ui.out'), 'utf8');
  const b = fs.readFileSync(path.join(scratch, 'without-ui.out'), 'utf8');
  const upToScene = a.slice(0, b.length);
  assert.equal(upToScene, b);
  assert.ok(b.includes('{"address":"/label","args":[{"value":"hello","type":"s"}]}'));
  console.log('PASS: rows, counts, plot points, filter, pause and errors on the rendered page');
}

main()
  .catch((error) => {
    console.error('FAIL:', error);
    process.exitCode = 1;
  })
  .finally(() => {
    endStarted();
    fs.rmSync(scratch, { recursive: true, force: true });
  });
