// The live page under load and attack, in headless Chromium: text that fits at three screen
// sizes, a spike among 50,000 messages a second, a page that comes back after a 503, a page that
// loads while 200 connections dribble, a new address in a full table, and pages that cannot
// change each other. Usage: node ui_limits_test.js VELTRUM VELTRUM_SEND CHROMIUM SCREENSHOT_PREFIX
'use strict';

const assert = require('node:assert/strict');
const dgram = require('node:dgram');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { started, freePort, start, waitForHTTP, endStarted, osc } = require('./harness');

const [veltrum, , chromium, prefix] = process.argv.slice(2);
const sockets = [];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrum-browser.'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Sends `count` datagrams made by `make(i)` at `rate` a second, in bursts each millisecond.
async function flood(port, count, rate, make) {
  const socket = dgram.createSocket('udp4');
  const begin = performance.now();
  for (let i = 0; i < count;) {
    const due = Math.min(count, Math.floor(((performance.now() - begin) / 1000) * rate) + 1);
    for (; i < due; i++) socket.send(make(i), port, '127.0.0.1');
    await sleep(1);
  }
  await sleep(50);
  socket.close();
}

const liveOn = (page) => page.waitForSelector('#status[data-state="live"]', { timeout: 5000 });

// What does not fit: any text of the table's rows (values, their ranges, counts, rates, ages),
// and the header's figures, cut short at this size. The address alone loses its middle by
// design (whole on hover), never its end.
const cutText = (page) => page.evaluate(() => {
  const cut = [];
  const rowText = '#rows tbody td:not(.addr):not(.sparkcell), #rows tbody td:not(.addr) *, .addr .tail';
  for (const el of document.querySelectorAll(`${rowText}, .totals dd:not([hidden])`)) {
    if (el.clientWidth === 0 && el.getClientRects().length === 0) continue;
    const what = `${el.className || el.id || el.tagName}: ${el.textContent}`;
    if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) cut.push(what);
    const cell = el.closest('td');
    if (cell && cell !== el) {
      const box = el.getBoundingClientRect();
      const edge = cell.getBoundingClientRect();
      if (box.right > edge.right + 1 || box.left < edge.left - 1) cut.push(what);
    }
  }
  if (document.documentElement.scrollWidth > window.innerWidth) cut.push('page wider than the screen');
  return [...new Set(cut)];
});

async function main() {
  const [oscPort, uiPort] = [await freePort(), await freePort()];
  start(veltrum, ['--ip', '127.0.0.1', '--port', String(oscPort), '--ui', String(uiPort)]);
  await waitForHTTP(uiPort);
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(scratch, 'profile')}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, args, headless: true,
    defaultViewport: { width: 1920, height: 1080 } });
  started.push(browser.process());
  const base = `http://127.0.0.1:${uiPort}/`;
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.goto(base + '#pick=%2Fmixer%2F3%2Ffader&pick=%2Faccel');
    await liveOn(page);

    // A spike every 10,000th message at 50,000 a second, for two seconds: each of the ten is a
    // column of its own at the top of the fader's lane.
    const spikes = 10;
    await flood(oscPort, spikes * 10000, 50000, (i) => osc('/mixer/3/fader',
      ['f', i % 10000 === 5000 ? 80 : 0.25 + 0.2 * Math.sin(i / 3000)]));
    await flood(oscPort, 60, 600, (i) => osc('/accel', ['f', Math.sin(i / 6)], ['f', Math.cos(i / 6) * 0.5],
      ['f', 9.81 + 0.1 * Math.sin(i / 2)]));
    await page.waitForFunction(() => document.querySelector('tr[data-address="/mixer/3/fader"]')?.dataset.count === '100000',
      { timeout: 5000 });
    await sleep(200);
    const columns = await page.evaluate(() => {
      const canvas = document.getElementById('plot');
      const g = canvas.getContext('2d');
      const ratio = window.devicePixelRatio || 1;
      const laneHeight = (canvas.clientHeight - 22) / 2;
      // The top fifth of the first lane's plotting area, where only the spikes reach.
      const top = Math.round((16 + 2) * ratio);
      const rows = Math.round(((laneHeight - 22) / 5) * ratio);
      const data = g.getImageData(0, top, canvas.width, rows).data;
      let runs = 0;
      let inRun = false;
      for (let x = Math.round(60 * ratio); x < canvas.width; x++) {
        let hit = false;
        for (let y = 0; y < rows && !hit; y++) {
          const p = (y * canvas.width + x) * 4;
          // The fader's colour, #4fd1c5, and not the grid's.
          hit = data[p + 3] > 100 && data[p + 1] > 150 && data[p + 2] > 140 && data[p] < 140;
        }
        if (hit && !inRun) runs++;
        inRun = hit;
      }
      return runs;
    });
    assert.equal(columns, spikes, 'every spike is drawn');
    assert.match(await page.$eval('tr[data-address="/mixer/3/fader"] .range', (span) => span.textContent), /…80$/);

    // Readable at three sizes: nothing cut in the last values, the counts and the header.
    for (const [name, width, height, mobile] of [['desktop', 1920, 1080, false], ['laptop', 1280, 800, false],
      ['phone', 390, 844, true]]) {
      // A phone's viewport reloads the page: the picks come back from its address.
      await page.setViewport({ width, height, deviceScaleFactor: mobile ? 2 : 1, isMobile: mobile });
      if (mobile) {
        await liveOn(page);
        await flood(oscPort, 40, 200, (i) => osc('/mixer/3/fader', ['f', 0.5 + 0.4 * Math.sin(i / 4)]));
        await flood(oscPort, 40, 200, (i) => osc('/accel', ['f', Math.sin(i / 6)], ['f', Math.cos(i / 6) * 0.5],
          ['f', 9.81 + 0.1 * Math.sin(i / 2)]));
      }
      await sleep(250);
      assert.deepEqual(await cutText(page), [], `nothing is cut at ${width}x${height}`);
      const accel = await page.$eval('tr[data-address="/accel"] .args', (td) => td.textContent);
      assert.match(accel, /f-?\d.*f-?\d.*f9\.\d/, `three values of /accel at ${width}x${height}`);
      await page.screenshot({ path: `${prefix}-${name}.png` });
      console.log(`screenshot: ${prefix}-${name}.png`);
    }
    await page.setViewport({ width: 1280, height: 800 });

    // One page cannot change another's view: its ids are not guessable, and a guess is refused.
    const other = await browser.newPage();
    await other.goto(base);
    await liveOn(other);
    const refused = await other.evaluate(async () => {
      const codes = [];
      for (const guess of ['1', '2', '0', '00000000000000000000000000000001']) {
        codes.push((await fetch(`/state?client=${guess}&pause=1&picks=1&filter=%2Fx`)).status);
      }
      return codes;
    });
    assert.deepEqual(refused, [404, 404, 404, 404]);
    assert.equal(await page.$eval('#status', (s) => s.dataset.state), 'live');
    assert.equal(await page.$$eval('#legend li', (li) => li.length), 2);

    // Every event stream taken: a new page is refused with 503, says so, and comes back by
    // itself once one is free.
    const held = [];
    for (let i = 0; i < 14; i++) {
      held.push(await new Promise((resolve, reject) => {
        const request = http.get(base + 'events', (response) => resolve({ request, response }));
        request.on('error', reject);
      }));
    }
    const third = await browser.newPage();
    await third.goto(base);
    await third.waitForFunction(() => /retrying/.test(document.querySelector('#status').textContent), { timeout: 5000 });
    for (const { request } of held) request.destroy();
    await third.waitForSelector('#status[data-state="live"]', { timeout: 6000 });
    await third.close();

    // 200 connections dribbling a request head a byte a second: a new page still loads.
    for (let i = 0; i < 200; i++) {
      const socket = net.connect(uiPort, '127.0.0.1');
      socket.on('error', () => {});
      sockets.push(socket);
    }
    const dribble = setInterval(() => { for (const s of sockets) if (!s.destroyed) s.write('G'); }, 1000);
    await sleep(300);
    const loadedAt = performance.now();
    const fresh = await browser.newPage();
    await fresh.goto(base, { timeout: 3000 });
    await fresh.waitForSelector('#status[data-state="live"]', { timeout: 3000 });
    assert.ok(performance.now() - loadedAt < 3000, 'a new page is live within 3 s');
    clearInterval(dribble);
    for (const s of sockets) s.destroy();
    await fresh.close();

    // A full table: 10,000 addresses of junk, then a real one, which gets a row of its own.
    await flood(oscPort, 10000, 50000, (i) => osc('/junk/' + i, ['i', i]));
    await sleep(200);
    await flood(oscPort, 3, 1000, () => osc('/real/sender', ['i', 7]));
    await other.type('#filter', '/real/*');
    await other.waitForSelector('tr[data-address="/real/sender"]', { timeout: 5000 });
    assert.match(await other.$eval('#evicted', (d) => d.textContent), /^[1-9]/);
    assert.match(await other.$eval('#shown-addresses', (d) => d.textContent), /^1 shown$/);

    // A filter that matches nothing says so; the 17th pick says why it is refused.
    await other.$eval('#filter', (input) => { input.value = ''; });
    await other.type('#filter', '/nothing/here');
    await other.waitForFunction(() => document.querySelector('#empty').textContent === 'no address matches /nothing/here',
      { timeout: 5000 });
    await other.$eval('#filter', (input) => { input.value = ''; });
    await other.type('#filter', '/junk/*');
    await other.waitForFunction(() => document.querySelectorAll('#rows tbody tr[data-address]').length >= 17, { timeout: 5000 });
    for (const tr of (await other.$$('#rows tbody tr[data-address]')).slice(0, 17)) await tr.click();
    assert.equal(await other.$$eval('#legend li', (li) => li.length), 16);
    assert.match(await other.$eval('#plot-note:not([hidden])', (p) => p.textContent), /^16 addresses are plotted/);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
  console.log('PASS: readable at three sizes, spikes, 503, dribbling connections, full table, pages apart');
}

main()
  .catch((error) => {
    console.error('FAIL:', error);
    process.exitCode = 1;
  })
  .finally(() => {
    for (const s of sockets) s.destroy();
    endStarted();
    fs.rmSync(scratch, { recursive: true, force: true });
  });
