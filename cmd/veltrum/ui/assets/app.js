// The live page: rows, plots and errors from veltrum's event stream, drawn on canvas.
'use strict';

const PALETTE = ['#4fd1c5', '#f6ad55', '#9f7aea', '#f56565', '#63b3ed', '#68d391', '#ed64a6', '#ecc94b'];
const MAX_POINTS = 12000;   // per picked address, as the server keeps
const MAX_SPARK = 60;       // samples per sparkline, one each 200 ms
const MAX_ERRORS = 40;
const $ = (id) => document.getElementById(id);

const state = {
  client: null, filter: '', sort: 'address', paused: false, windowSeconds: 10,
  rows: new Map(),   // address -> {n, r, m, size, from, moreFrom, spark: [], sparkAt}
  order: [],
  picks: [],         // [{address, color, points: [[t, v...]], recent: []}]
  selected: null,    // the pick whose recent lines are shown
  errors: [],
  serverTime: 0, receivedAt: 0, dirty: true,
};

const numberFormat = new Intl.NumberFormat('en-US');
const fmtCount = (n) => numberFormat.format(n);
function fmtRate(r) {
  if (r >= 1000) return numberFormat.format(Math.round(r));
  if (r >= 10) return r.toFixed(0);
  return r.toFixed(1);
}
function fmtValue(v) {
  if (typeof v !== 'number') return String(v);
  if (Number.isInteger(v)) return String(v);
  const a = Math.abs(v);
  if (a !== 0 && (a < 1e-3 || a >= 1e6)) return v.toExponential(3);
  return String(Number(v.toPrecision(5)));
}
function numericOf(message) {
  const values = [];
  if (!message || !Array.isArray(message.args)) return values;
  for (const arg of message.args) {
    if (arg.type === 'i' || arg.type === 'h' || arg.type === 'f' || arg.type === 'd') values.push(Number(arg.value));
    else if (arg.type === 'T') values.push(1);
    else if (arg.type === 'F') values.push(0);
  }
  return values;
}
function argText(arg) {
  if ('TFNI'.includes(arg.type)) return '';  // the letter says it all
  const v = arg.value;
  if (typeof v === 'string') return JSON.stringify(v.length > 40 ? v.slice(0, 40) + '…' : v);
  if (typeof v === 'number') return fmtValue(v);
  if (v === null || v === undefined) return arg.type;
  const s = JSON.stringify(v);
  return s.length > 40 ? s.slice(0, 40) + '…' : s;
}

// ---- talking to veltrum -----------------------------------------------------------------------

// The view lives in the address's fragment too, so a reload or a bookmark keeps it.
function saveView() {
  const q = new URLSearchParams();
  if (state.filter) q.set('filter', state.filter);
  if (state.sort !== 'address') q.set('sort', state.sort);
  if (state.windowSeconds !== 10) q.set('window', state.windowSeconds);
  for (const p of state.picks) q.append('pick', p.address);
  history.replaceState(null, '', q.toString() ? '#' + q.toString() : location.pathname);
}

function loadView() {
  const q = new URLSearchParams(location.hash.slice(1));
  state.filter = q.get('filter') || '';
  $('filter').value = state.filter;
  if (q.get('sort') === 'rate') state.sort = 'rate';
  $('sort-address').classList.toggle('on', state.sort === 'address');
  $('sort-rate').classList.toggle('on', state.sort === 'rate');
  const seconds = Number(q.get('window'));
  if ([10, 60, 300].includes(seconds)) state.windowSeconds = seconds;
  for (const b of document.querySelectorAll('.win')) b.classList.toggle('on', Number(b.dataset.window) === state.windowSeconds);
  for (const address of q.getAll('pick').slice(0, 16)) {
    if (state.picks.some((p) => p.address === address)) continue;
    state.picks.push({ address, color: PALETTE[state.picks.length % PALETTE.length], points: [], recent: [] });
  }
  state.selected = state.picks.length ? state.picks[0].address : null;
}

function sendState() {
  saveView();
  if (state.client === null) return;
  const q = new URLSearchParams();
  q.set('client', state.client);
  q.set('filter', state.filter);
  q.set('sort', state.sort);
  q.set('pause', state.paused ? '1' : '0');
  q.set('picks', '1');
  for (const p of state.picks) q.append('pick', p.address);
  fetch('/state?' + q.toString(), { cache: 'no-store' })
    .then((r) => r.json())
    .then((answer) => {
      const error = $('filter-error');
      const input = $('filter');
      if (answer.error && answer.error !== 'no such page') {
        error.textContent = answer.error;
        error.hidden = false;
        input.classList.add('invalid');
      } else {
        error.hidden = true;
        input.classList.remove('invalid');
      }
    })
    .catch(() => {});
}

// EventSource retries by itself only after some losses: after a refusal (503 when every event
// stream is taken) it gives up. So every loss closes it, and a new one follows after a back-off
// that doubles up to 10 s; a live stream resets it.
let events = null;
let backoff = 1;
function connect() {
  events = new EventSource('/events');
  events.addEventListener('hello', (e) => {
    const hello = JSON.parse(e.data);
    state.client = hello.client;
    if (hello.limits) state.limits = hello.limits;
    backoff = 1;
    setStatus(state.paused ? 'paused' : 'live');
    sendState();
  });
  events.onmessage = (e) => apply(JSON.parse(e.data));
  events.onerror = () => {
    events.close();
    state.client = null;
    const wait = backoff;
    backoff = Math.min(backoff * 2, 10);
    let left = wait;
    setStatus('offline', left);
    const countdown = setInterval(() => {
      left -= 1;
      if (left > 0) { setStatus('offline', left); return; }
      clearInterval(countdown);
      setStatus('offline', 0);
      connect();
    }, 1000);
  };
}

function setStatus(s, wait) {
  const el = $('status');
  el.dataset.state = s;
  if (s !== 'offline') el.textContent = s;
  else el.textContent = wait > 0 ? `connection lost: retrying in ${wait} s` : 'reconnecting…';
}

// ---- one update -------------------------------------------------------------------------------

function apply(u) {
  state.serverTime = u.t;
  state.receivedAt = performance.now();
  // Past the table's bound the count of addresses is a floor.
  $('addresses').textContent = fmtCount(u.addresses) + (u.other.n > 0 ? '+' : '');
  $('messages').textContent = fmtCount(u.messages);
  $('errors').textContent = fmtCount(u.errors);
  $('errors').classList.toggle('bad', u.errors > 0);
  $('error-count').textContent = fmtCount(u.errors);
  $('error-count').classList.toggle('bad', u.errors > 0);
  if (u.stats) {
    for (const el of document.querySelectorAll('.stats')) el.hidden = false;
    $('packets').textContent = fmtCount(u.stats.packets);
    $('drops').textContent = u.stats.drops === null ? 'n/a' : fmtCount(u.stats.drops);
  }
  if (u.rate !== undefined) $('rate').textContent = fmtRate(u.rate);
  if (u.paused || state.paused) return;

  const now = u.t;
  state.order = [];
  for (const r of u.rows) {
    let row = state.rows.get(r.a);
    if (!row) {
      row = { n: 0, r: 0, m: null, size: 0, from: null, moreFrom: 0, spark: [], sparkAt: -1 };
      state.rows.set(r.a, row);
    }
    row.n = r.n;
    row.r = r.r;
    if ('m' in r) {
      row.m = r.m;
      row.size = r.size;
      if (r.from) { row.from = r.from; row.moreFrom = r.moreFrom; }
    }
    if (now - row.sparkAt >= 0.2) {
      const values = numericOf(row.m);
      if (values.length > 0) {
        row.spark.push(values[0]);
        if (row.spark.length > MAX_SPARK) row.spark.shift();
      }
      row.sparkAt = now;
    }
    state.order.push(r.a);
  }
  // Rows no longer shown are forgotten, so the page holds no more than it shows.
  if (state.rows.size > state.order.length) {
    const shown = new Set(state.order);
    for (const a of state.rows.keys()) if (!shown.has(a)) state.rows.delete(a);
  }
  state.matched = u.matched;
  state.other = u.other;
  for (const [address, points] of Object.entries(u.plots || {})) {
    const pick = state.picks.find((p) => p.address === address);
    if (!pick) continue;
    for (const p of points) pick.points.push(p);
    const horizon = now - 300;
    let drop = 0;
    while (drop < pick.points.length && pick.points[drop][0] < horizon) drop++;
    if (pick.points.length - drop > MAX_POINTS) drop = pick.points.length - MAX_POINTS;
    if (drop > 0) pick.points.splice(0, drop);
  }
  for (const [address, lines] of Object.entries(u.recent || {})) {
    const pick = state.picks.find((p) => p.address === address);
    if (pick) pick.recent = lines;
  }
  for (const e of u.errs || []) state.errors.unshift(e);
  if (state.errors.length > MAX_ERRORS) state.errors.length = MAX_ERRORS;
  if ((u.errs || []).length > 0) renderErrors();
  $('rate').textContent = fmtRate(u.rows.reduce((s, r) => s + r.r, 0) + (u.other.r || 0));
  renderRows();
  renderRecent();
  state.dirty = true;
}

// ---- the table --------------------------------------------------------------------------------

const rowElements = new Map();  // address -> tr

function makeRow(address) {
  const tr = document.createElement('tr');
  tr.dataset.address = address;
  tr.innerHTML = '<td class="c-pick"><span class="swatch"></span></td><td class="addr"></td>' +
    '<td class="num count"></td><td class="num rate"></td><td class="args"></td>' +
    '<td class="sparkcell"><canvas class="spark" width="100" height="26"></canvas></td>' +
    '<td class="fromcell from" hidden></td>';
  tr.children[1].textContent = address;
  tr.children[1].title = address;
  tr.addEventListener('click', () => togglePick(address));
  return tr;
}

function renderRows() {
  const body = document.querySelector('#rows tbody');
  const withSenders = state.order.some((a) => state.rows.get(a).from);
  document.querySelector('th.c-from').hidden = !withSenders;
  const keep = new Set(state.order);
  for (const [address, tr] of rowElements) {
    if (!keep.has(address)) { tr.remove(); rowElements.delete(address); }
  }
  let before = body.firstChild;
  for (const address of state.order) {
    let tr = rowElements.get(address);
    if (!tr) { tr = makeRow(address); rowElements.set(address, tr); }
    if (tr !== before) body.insertBefore(tr, before); else before = before.nextSibling;
    const row = state.rows.get(address);
    tr.dataset.count = row.n;
    tr.children[2].textContent = fmtCount(row.n);
    tr.children[3].textContent = fmtRate(row.r);
    const argsCell = tr.children[4];
    const text = argsKey(row);
    if (argsCell.dataset.key !== text) {
      argsCell.dataset.key = text;
      argsCell.replaceChildren();
      if (row.m && Array.isArray(row.m.args)) {
        for (const arg of row.m.args.slice(0, 8)) {
          const span = document.createElement('span');
          span.className = 'arg';
          const tag = document.createElement('i');
          tag.textContent = arg.type;
          span.append(tag, argText(arg));
          argsCell.append(span);
        }
        if (row.m.args.length > 8) argsCell.append('…');
      } else if (row.size > 0 && !row.m) {
        argsCell.textContent = row.size + ' bytes';
      }
    }
    const fromCell = tr.children[6];
    fromCell.hidden = !withSenders;
    if (row.from) fromCell.textContent = row.from.join(' ') + (row.moreFrom ? ' +' + row.moreFrom : '');
    const pick = state.picks.find((p) => p.address === address);
    tr.classList.toggle('picked', !!pick);
    tr.children[0].firstChild.style.background = pick ? pick.color : '';
  }
  let other = document.getElementById('other-row');
  if (state.other && state.other.n > 0) {
    if (!other) {
      other = document.createElement('tr');
      other.id = 'other-row';
      other.className = 'other';
      other.innerHTML = '<td></td><td class="addr">other addresses</td><td class="num count"></td><td class="num rate"></td><td class="args">beyond the table\u2019s bound</td><td class="sparkcell"></td><td class="fromcell" hidden></td>';
    }
    body.append(other);
    other.children[2].textContent = fmtCount(state.other.n);
    other.children[3].textContent = fmtRate(state.other.r);
  } else if (other) {
    other.remove();
  }
  $('empty').hidden = state.order.length > 0 || !!(state.other && state.other.n > 0);
  const more = $('more');
  const hidden = (state.matched || 0) - state.order.length;
  more.hidden = hidden <= 0;
  more.textContent = hidden > 0 ? `${fmtCount(hidden)} more addresses match: narrow them with the filter` : '';
}

function argsKey(row) {
  return row.m ? JSON.stringify(row.m.args) : String(row.size);
}

function togglePick(address) {
  const at = state.picks.findIndex((p) => p.address === address);
  if (at >= 0) {
    state.picks.splice(at, 1);
    if (state.selected === address) state.selected = state.picks.length ? state.picks[0].address : null;
  } else {
    if (state.picks.length >= 16) return;
    const used = new Set(state.picks.map((p) => p.color));
    const color = PALETTE.find((c) => !used.has(c)) || PALETTE[state.picks.length % PALETTE.length];
    state.picks.push({ address, color, points: [], recent: [] });
    state.selected = address;
  }
  sendState();
  renderRows();
  renderLegend();
  renderRecent();
  state.dirty = true;
}

// ---- recent lines and errors ------------------------------------------------------------------

function renderRecent() {
  const pick = state.picks.find((p) => p.address === state.selected);
  $('recent-address').textContent = pick ? pick.address : 'pick an address';
  const list = $('recent');
  const lines = pick ? pick.recent : [];
  if (list.dataset.key === (pick ? pick.address : '') + lines.length + (lines[0] || '')) return;
  list.dataset.key = (pick ? pick.address : '') + lines.length + (lines[0] || '');
  list.replaceChildren(...lines.map((line) => {
    const li = document.createElement('li');
    li.textContent = line;
    return li;
  }));
}

function renderErrors() {
  $('error-list').replaceChildren(...state.errors.map((e) => {
    const li = document.createElement('li');
    const time = document.createElement('time');
    time.textContent = ago(e.t);
    li.append(time, e.text);
    return li;
  }));
}

function ago(t) {
  const d = new Date(Date.now() - Math.max(0, state.serverTime - t) * 1000);
  return d.toLocaleTimeString([], { hour12: false });
}

// ---- the plot ---------------------------------------------------------------------------------

function renderLegend() {
  const legend = $('legend');
  legend.replaceChildren(...state.picks.map((pick) => {
    const li = document.createElement('li');
    li.dataset.address = pick.address;
    li.className = pick.address === state.selected ? 'sel' : '';
    const sw = document.createElement('span');
    sw.className = 'swatch';
    sw.style.background = pick.color;
    const name = document.createElement('span');
    name.textContent = pick.address;
    const pts = document.createElement('span');
    pts.className = 'pts';
    li.append(sw, name, pts);
    li.addEventListener('click', () => { state.selected = pick.address; renderLegend(); renderRecent(); });
    return li;
  }));
  $('plot-hint').hidden = state.picks.length > 0;
}

function niceStep(span, count) {
  const raw = span / Math.max(1, count);
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  const unit = raw / power;
  return (unit < 1.5 ? 1 : unit < 3 ? 2 : unit < 7 ? 5 : 10) * power;
}

function cssVar(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

function drawPlot() {
  const canvas = $('plot');
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
  }
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  const muted = cssVar('--muted');
  const line = cssVar('--line');
  const now = state.paused ? state.serverTime
    : state.serverTime + (performance.now() - state.receivedAt) / 1000;
  const from = now - state.windowSeconds;
  let lo = Infinity;
  let hi = -Infinity;
  const visible = state.picks.map((pick) => {
    let first = 0;
    while (first < pick.points.length && pick.points[first][0] < from) first++;
    const pts = pick.points.slice(first);
    for (const p of pts) for (let i = 1; i < p.length; i++) {
      if (p[i] === null) continue;
      if (p[i] < lo) lo = p[i];
      if (p[i] > hi) hi = p[i];
    }
    return pts;
  });
  const legendItems = document.querySelectorAll('#legend li');
  visible.forEach((pts, i) => {
    const li = legendItems[i];
    if (!li) return;
    li.dataset.points = pts.length;
    li.querySelector('.pts').textContent = fmtCount(pts.length) + ' pts';
  });
  canvas.dataset.points = visible.reduce((s, p) => s + p.length, 0);
  if (!isFinite(lo)) { lo = 0; hi = 1; }
  if (lo === hi) { lo -= 0.5; hi += 0.5; }
  const pad = (hi - lo) * 0.08;
  lo -= pad; hi += pad;
  const left = 58, right = 10, top = 10, bottom = 24;
  const w = width - left - right;
  const h = height - top - bottom;
  const x = (t) => left + ((t - from) / state.windowSeconds) * w;
  const y = (v) => top + (1 - (v - lo) / (hi - lo)) * h;

  g.font = '12px ' + cssVar('--mono');
  g.lineWidth = 1;
  g.strokeStyle = line;
  g.fillStyle = muted;
  g.textAlign = 'right';
  g.textBaseline = 'middle';
  const step = niceStep(hi - lo, 5);
  for (let v = Math.ceil(lo / step) * step; v <= hi; v += step) {
    const yy = Math.round(y(v)) + 0.5;
    g.beginPath(); g.moveTo(left, yy); g.lineTo(width - right, yy); g.stroke();
    g.fillText(fmtValue(Number(v.toPrecision(6))), left - 8, yy);
  }
  g.textAlign = 'center';
  g.textBaseline = 'top';
  const tStep = state.windowSeconds <= 10 ? 2 : state.windowSeconds <= 60 ? 10 : 60;
  for (let s = 0; s <= state.windowSeconds; s += tStep) {
    const xx = Math.round(x(now - s)) + 0.5;
    g.beginPath(); g.moveTo(xx, top); g.lineTo(xx, top + h); g.stroke();
    g.fillText(s === 0 ? 'now' : `−${s >= 60 ? s / 60 + ' min' : s + ' s'}`, xx, top + h + 6);
  }

  g.save();
  g.beginPath(); g.rect(left, top, w, h); g.clip();
  visible.forEach((pts, i) => {
    const pick = state.picks[i];
    const series = pts.reduce((m, p) => Math.max(m, p.length - 1), 0);
    for (let s = 1; s <= series; s++) {
      g.strokeStyle = pick.color;
      g.fillStyle = pick.color;
      g.globalAlpha = s === 1 ? 1 : Math.max(0.35, 1 - 0.22 * (s - 1));
      g.setLineDash(s === 1 ? [] : [6, 3 * (s - 1)]);
      g.lineWidth = 2;
      g.beginPath();
      // A silence longer than this breaks the line rather than bridging it.
      const gap = Math.max(0.5, state.windowSeconds / 40);
      let started = false;
      let last = -Infinity;
      for (const p of pts) {
        if (p[s] === null || p[s] === undefined) { started = false; continue; }
        if (started && p[0] - last > gap) started = false;
        if (!started) { g.moveTo(x(p[0]), y(p[s])); started = true; } else g.lineTo(x(p[0]), y(p[s]));
        last = p[0];
      }
      g.stroke();
      if (pts.length <= 120) {
        g.setLineDash([]);
        for (const p of pts) {
          if (p[s] === null || p[s] === undefined) continue;
          g.beginPath(); g.arc(x(p[0]), y(p[s]), 2.5, 0, Math.PI * 2); g.fill();
        }
      }
    }
  });
  g.restore();
  g.globalAlpha = 1;
  g.setLineDash([]);
}

function drawSparks() {
  const accent = cssVar('--accent');
  for (const [address, tr] of rowElements) {
    const row = state.rows.get(address);
    const canvas = tr.querySelector('canvas.spark');
    if (!row || !canvas) continue;
    const key = row.spark.length + ':' + row.spark[row.spark.length - 1];
    if (canvas.dataset.key === key) continue;
    canvas.dataset.key = key;
    canvas.dataset.samples = row.spark.length;
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, canvas.width, canvas.height);
    if (row.spark.length < 2) continue;
    let lo = Math.min(...row.spark);
    let hi = Math.max(...row.spark);
    if (lo === hi) { lo -= 1; hi += 1; }
    g.strokeStyle = accent;
    g.lineWidth = 1.5;
    g.beginPath();
    row.spark.forEach((v, i) => {
      // The newest sample at the right edge, as in the plot.
      const xx = canvas.width - 1 - ((row.spark.length - 1 - i) / (MAX_SPARK - 1)) * (canvas.width - 2);
      const yy = 2 + (1 - (v - lo) / (hi - lo)) * (canvas.height - 4);
      if (i === 0) g.moveTo(xx, yy); else g.lineTo(xx, yy);
    });
    g.stroke();
  }
}

function frame() {
  if (state.picks.length > 0 || state.dirty) drawPlot();
  if (state.dirty) drawSparks();
  state.dirty = false;
  requestAnimationFrame(frame);
}

// ---- controls ---------------------------------------------------------------------------------

function setup() {
  let timer = null;
  $('filter').addEventListener('input', (e) => {
    clearTimeout(timer);
    timer = setTimeout(() => { state.filter = e.target.value.trim(); sendState(); }, 150);
  });
  for (const [id, sort] of [['sort-address', 'address'], ['sort-rate', 'rate']]) {
    $(id).addEventListener('click', () => {
      state.sort = sort;
      $('sort-address').classList.toggle('on', sort === 'address');
      $('sort-rate').classList.toggle('on', sort === 'rate');
      sendState();
    });
  }
  $('pause').addEventListener('click', () => {
    state.paused = !state.paused;
    $('pause').setAttribute('aria-pressed', String(state.paused));
    $('pause').textContent = state.paused ? 'resume' : 'pause';
    setStatus(state.paused ? 'paused' : 'live');
    sendState();
  });
  for (const button of document.querySelectorAll('.win')) {
    button.addEventListener('click', () => {
      state.windowSeconds = Number(button.dataset.window);
      for (const b of document.querySelectorAll('.win')) b.classList.toggle('on', b === button);
      saveView();
      state.dirty = true;
    });
  }
  loadView();
  renderLegend();
  renderRecent();
  connect();
  requestAnimationFrame(frame);
}

setup();
