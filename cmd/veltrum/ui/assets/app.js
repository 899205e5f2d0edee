// The live page: rows, plots and errors from veltrum's event stream, drawn on canvas.
'use strict';

const PALETTE = ['#4fd1c5', '#f6ad55', '#9f7aea', '#f56565', '#63b3ed', '#68d391', '#ed64a6', '#ecc94b'];
const SERIES_DASH = [[], [6, 3], [2, 3], [8, 3, 2, 3]];  // one per argument of an address
const MAX_SPARK = 50;       // columns per sparkline, one each 200 ms: the plot's first window
let limits = { picks: 16, errors: 40, window: 300 };  // the server's, from its first event
const $ = (id) => document.getElementById(id);

const state = {
  client: null, filter: '', sort: 'address', paused: false, windowSeconds: 10,
  rows: new Map(),   // address -> {n, r, m, size, from, moreFrom, spark: [], sparkAt}
  order: [],
  picks: [],         // [{address, color, series, buckets: [[t, n, first[], last[], lo[], hi[]]], recent}]
  selected: null,    // the pick whose recent lines are shown
  errors: [],
  serverTime: 0, receivedAt: 0, dirty: true,
};

const numberFormat = new Intl.NumberFormat('en-US');
// Up to six digits in full; beyond, a compact form, the exact count on hover (see setCount).
function fmtCount(n) {
  if (n < 1e6) return numberFormat.format(n);
  if (n < 1e9) return (n / 1e6).toPrecision(3) + 'M';
  return (n / 1e9).toPrecision(3) + 'G';
}
function setCount(el, n) {
  el.textContent = fmtCount(n);
  el.title = numberFormat.format(n);
}
function fmtRate(r) {
  if (r >= 1e6) return (r / 1e6).toPrecision(3) + 'M';
  if (r >= 1e4) return (r / 1e3).toPrecision(3) + 'k';
  if (r >= 10) return numberFormat.format(Math.round(r));
  return r.toFixed(1);
}
function fmtValue(v) {
  if (typeof v !== 'number') return String(v);
  if (Number.isInteger(v)) return String(v);
  const a = Math.abs(v);
  if (a !== 0 && (a < 1e-3 || a >= 1e6)) return v.toExponential(3);
  return String(Number(v.toPrecision(5)));
}
// Three significant digits, for ranges in a narrow column; the exact value on hover.
function fmtShort(v) {
  if (typeof v !== 'number') return String(v);
  if (Number.isInteger(v) && Math.abs(v) < 1e5) return String(v);
  const a = Math.abs(v);
  if (a !== 0 && (a < 1e-2 || a >= 1e5)) return v.toExponential(1);
  return String(Number(v.toPrecision(3)));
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
    state.picks.push({ address, color: PALETTE[state.picks.length % PALETTE.length], buckets: [], series: [], recent: [] });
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
        error.dataset.shown = answer.filter ? `still showing ${answer.filter}` : 'showing every address';
        $('filter-shown').textContent = error.dataset.shown;
        $('filter-shown').hidden = false;
        error.hidden = false;
        input.classList.add('invalid');
      } else {
        error.hidden = true;
        $('filter-shown').hidden = true;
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
    if (hello.limits) limits = Object.assign(limits, hello.limits);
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
  setCount($('addresses'), u.addresses);
  if (u.other.n > 0) $('addresses').textContent += '+';
  setCount($('messages'), u.messages);
  setCount($('errors'), u.errors);
  $('errors').classList.toggle('bad', u.errors > 0);
  $('error-count').textContent = fmtCount(u.errors);
  $('error-count').classList.toggle('bad', u.errors > 0);
  if (u.stats) {
    for (const el of document.querySelectorAll('.stats')) el.hidden = false;
    setCount($('packets'), u.stats.packets);
    $('drops').textContent = u.stats.drops === null ? 'n/a' : fmtCount(u.stats.drops);
  }
  $('rate').textContent = fmtRate(u.rate);
  $('evicted-box').hidden = !(u.evicted > 0);
  setCount($('evicted'), u.evicted || 0);
  // With a filter, what it shows beside the totals.
  const shown = u.shown;
  for (const [id, value, f] of [['shown-addresses', shown && shown.addresses, fmtCount],
    ['shown-messages', shown && shown.messages, fmtCount], ['shown-rate', shown && shown.rate, fmtRate]]) {
    $(id).hidden = !shown;
    if (shown) { $(id).textContent = f(value) + ' shown'; $(id).title = numberFormat.format(value) + ' shown by the filter'; }
  }
  state.activeFilter = u.filter || '';
  if (u.paused || state.paused) return;

  const now = u.t;
  state.order = [];
  for (const r of u.rows) {
    let row = state.rows.get(r.a);
    if (!row) {
      row = { n: 0, r: 0, m: null, size: 0, from: null, moreFrom: 0, spark: [], sparkAt: -1, series: [], last: [], lo: [], hi: [] };
      state.rows.set(r.a, row);
    }
    row.n = r.n;
    row.r = r.r;
    row.age = r.age;
    if ('m' in r) {
      row.m = r.m;
      row.size = r.size;
      row.series = r.series; row.last = r.last; row.lo = r.lo; row.hi = r.hi;
      if (r.from) { row.from = r.from; row.moreFrom = r.moreFrom; }
    }
    // The sparkline: the least and greatest first value of every message, per 200 ms column.
    if (r.k) {
      const column = Math.floor(now / 0.2);
      const last = row.spark[row.spark.length - 1];
      if (last && last.c === column) { last.lo = Math.min(last.lo, r.k[0]); last.hi = Math.max(last.hi, r.k[1]); }
      else row.spark.push({ c: column, lo: r.k[0], hi: r.k[1] });
      while (row.spark.length && row.spark[0].c <= column - MAX_SPARK) row.spark.shift();
    }
    state.order.push(r.a);
  }
  // Rows no longer shown are forgotten, so the page holds no more than it shows.
  if (state.rows.size > state.order.length) {
    const shownRows = new Set(state.order);
    for (const a of state.rows.keys()) if (!shownRows.has(a)) state.rows.delete(a);
  }
  state.matched = u.matched;
  state.other = u.other;
  for (const [address, plot] of Object.entries(u.plots || {})) {
    const pick = state.picks.find((p) => p.address === address);
    if (!pick) continue;
    pick.series = plot.series;
    // After a reconnect the server sends its whole history again: what the page holds stays.
    const newest = pick.buckets.length ? pick.buckets[pick.buckets.length - 1][0] : -Infinity;
    for (const b of plot.b) if (b[0] > newest) pick.buckets.push(b);
    const horizon = now - limits.window;
    let drop = 0;
    while (drop < pick.buckets.length && pick.buckets[drop][0] < horizon) drop++;
    if (drop > 0) pick.buckets.splice(0, drop);
  }
  for (const [address, lines] of Object.entries(u.recent || {})) {
    const pick = state.picks.find((p) => p.address === address);
    if (pick) pick.recent = lines;
  }
  for (const e of u.errs || []) state.errors.unshift(e);
  if (state.errors.length > limits.errors) state.errors.length = limits.errors;
  if ((u.errs || []).length > 0) renderErrors();
  renderRows();
  renderRecent();
  state.dirty = true;
}

// ---- the table --------------------------------------------------------------------------------

const rowElements = new Map();  // address -> tr

// Long addresses lose their middle, not their end, which tells them apart; the whole on hover.
function addressCell(td, address) {
  const head = document.createElement('span');
  head.className = 'head';
  const tail = document.createElement('span');
  tail.className = 'tail';
  const cut = address.length - Math.min(10, Math.floor(address.length / 2));
  head.textContent = address.slice(0, cut);
  tail.textContent = address.slice(cut);
  const name = document.createElement('span');
  name.className = 'name';
  name.append(head, tail);
  const from = document.createElement('span');
  from.className = 'from';
  td.replaceChildren(name, from);
  td.title = address;
}

function makeRow(address) {
  const tr = document.createElement('tr');
  tr.dataset.address = address;
  tr.innerHTML = '<td class="c-pick"><span class="swatch"></span></td><td class="addr"></td>' +
    '<td class="num count"></td><td class="num rate"></td><td class="num age"></td><td class="args"></td>' +
    '<td class="sparkcell"><canvas class="spark"></canvas></td>';
  addressCell(tr.children[1], address);
  placeSpark(tr);
  tr.addEventListener('click', () => togglePick(address));
  return tr;
}

// On a phone the sparkline goes under the address, whose column is wider than any other there.
const phone = window.matchMedia('(max-width: 600px)');
function placeSpark(tr) {
  const canvas = tr.querySelector('canvas.spark');
  (phone.matches ? tr.children[1] : tr.lastElementChild).append(canvas);
}
phone.addEventListener('change', () => {
  for (const tr of rowElements.values()) placeSpark(tr);
  state.dirty = true;
});

function fmtAge(a) {
  if (a < 1) return 'now';
  if (a < 60) return Math.floor(a) + ' s';
  if (a < 3600) return Math.floor(a / 60) + ' min';
  return Math.floor(a / 3600) + ' h';
}

function renderRows() {
  const body = document.querySelector('#rows tbody');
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
    setCount(tr.children[2], row.n);
    tr.children[3].textContent = fmtRate(row.r);
    tr.children[3].title = row.r + ' messages a second over the last 2 s';
    // A sender that stalls is seen: its age grows and greys.
    tr.children[4].textContent = fmtAge(row.age);
    tr.children[4].classList.toggle('stale', row.age >= 2);
    const argsCell = tr.children[5];
    const text = argsKey(row);
    if (argsCell.dataset.key !== text) {
      argsCell.dataset.key = text;
      argsCell.replaceChildren();
      const args = row.m && Array.isArray(row.m.args) ? row.m.args
        : row.series.map(([, type], i) => ({ type, value: row.last[i] }));
      const indexes = row.m ? args.map((_, i) => i) : row.series.map(([index]) => index);
      const values = document.createElement('div');
      values.className = 'values';
      argsCell.append(values);
      args.slice(0, 8).forEach((arg, at) => {
        // Each value with the range it has had under it, so a range reads as its argument's.
        const box = document.createElement('span');
        box.className = 'argbox';
        const span = document.createElement('span');
        span.className = 'arg';
        const tag = document.createElement('i');
        tag.textContent = arg.type;
        span.append(tag, argText(arg));
        box.append(span);
        const i = row.series.findIndex(([index]) => index === indexes[at]);
        if (i >= 0 && row.lo[i] !== row.hi[i]) {
          const range = document.createElement('span');
          range.className = 'range';
          range.textContent = `${fmtShort(row.lo[i])}…${fmtShort(row.hi[i])}`;
          range.title = `range seen of argument ${indexes[at]} (${arg.type}): ${row.lo[i]} to ${row.hi[i]}`;
          box.append(range);
        }
        values.append(box);
      });
      if (args.length > 8) values.append('…');
      if (!row.m && row.size > 0) {
        const size = document.createElement('span');
        size.className = 'size';
        size.textContent = fmtCount(row.size) + ' bytes';
        values.append(size);
      }
      argsCell.title = row.m ? JSON.stringify(row.m.args) : '';
    }
    const from = tr.querySelector('.from');
    from.textContent = row.from ? row.from.join(' ') + (row.moreFrom ? ' +' + row.moreFrom : '') : '';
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
      other.innerHTML = '<td></td><td class="addr">other addresses</td><td class="num count"></td><td class="num rate"></td><td class="num age"></td><td class="args"></td><td class="sparkcell"></td>';
    }
    body.append(other);
    setCount(other.children[2], state.other.n);
    other.children[3].textContent = fmtRate(state.other.r);
    other.children[5].textContent = 'too long, or from rows given up';
  } else if (other) {
    other.remove();
  }
  const empty = $('empty');
  const anything = state.order.length > 0 || !!(state.other && state.other.n > 0);
  empty.hidden = anything && state.order.length > 0;
  if (state.activeFilter && state.order.length === 0) {
    empty.hidden = false;
    empty.textContent = `no address matches ${state.activeFilter}`;
  } else if (!anything) {
    empty.textContent = 'Waiting for OSC messages. Click a row to plot it.';
  } else {
    empty.hidden = true;
  }
  const more = $('more');
  const hidden = (state.matched || 0) - state.order.length;
  more.hidden = hidden <= 0;
  more.textContent = hidden > 0 ? `${fmtCount(hidden)} more addresses match: narrow them with the filter` : '';
}

function argsKey(row) {
  return (row.m ? JSON.stringify(row.m.args) : String(row.size) + JSON.stringify(row.last)) +
    JSON.stringify(row.lo) + JSON.stringify(row.hi);
}

function togglePick(address) {
  const at = state.picks.findIndex((p) => p.address === address);
  if (at >= 0) {
    state.picks.splice(at, 1);
    if (state.selected === address) state.selected = state.picks.length ? state.picks[0].address : null;
  } else {
    if (state.picks.length >= limits.picks) {
      say(`${limits.picks} addresses are plotted, the most the plot takes: remove one from the legend first`);
      return;
    }
    const used = new Set(state.picks.map((p) => p.color));
    const color = PALETTE.find((c) => !used.has(c)) || PALETTE[state.picks.length % PALETTE.length];
    state.picks.push({ address, color, buckets: [], series: [], recent: [] });
    state.selected = address;
  }
  sendState();
  renderRows();
  renderLegend();
  renderRecent();
  state.dirty = true;
}

function say(text) {
  const note = $('plot-note');
  note.textContent = text;
  note.hidden = false;
  clearTimeout(say.timer);
  say.timer = setTimeout(() => { note.hidden = true; }, 6000);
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
    name.className = 'name';
    name.textContent = pick.address;
    name.title = pick.address;
    const pts = document.createElement('span');
    pts.className = 'pts';
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'remove';
    remove.textContent = '×';
    remove.title = 'stop plotting ' + pick.address;
    remove.addEventListener('click', (e) => { e.stopPropagation(); togglePick(pick.address); });
    li.append(sw, name, pts, remove);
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

// Each pick in a lane of its own, with its own scale; each argument a series of its own. Per
// pixel column the least and greatest value of every message in it is drawn, so no spike hides.
function drawPlot() {
  const canvas = $('plot');
  // An address whose messages carry no number gets a short lane that says so.
  const bare = state.picks.map((pick) => {
    const row = state.rows.get(pick.address);
    return pick.series.length === 0 && !!row && row.n > 0 && row.series.length === 0;
  });
  const bareCount = bare.filter(Boolean).length;
  const bareHeight = 30;
  const numeric = state.picks.length - bareCount;
  const lanes = Math.max(1, numeric);
  const laneHeight = lanes > 3 ? 90 : 130;
  const bottom = 22;
  const wanted = (numeric > 0 || state.picks.length === 0 ? Math.max(200, lanes * laneHeight) : bottom) +
    bareCount * bareHeight;
  if (canvas.style.height !== wanted + 'px') canvas.style.height = wanted + 'px';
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
  const now = state.paused ? state.pausedAt
    : state.serverTime + (performance.now() - state.receivedAt) / 1000;
  const from = now - state.windowSeconds;
  const left = 58, right = 10;
  const w = width - left - right;
  const laneH = (height - bottom - bareCount * bareHeight) / lanes;
  const x = (t) => left + ((t - from) / state.windowSeconds) * w;
  g.font = '11px ' + cssVar('--mono');
  g.lineWidth = 1;
  const legendItems = document.querySelectorAll('#legend li');
  // The time axis, once, at the bottom, under the lanes.
  g.strokeStyle = line;
  g.fillStyle = muted;
  g.textAlign = 'center';
  g.textBaseline = 'top';
  const tStep = state.windowSeconds <= 10 ? 2 : state.windowSeconds <= 60 ? 10 : 60;
  for (let s = 0; s <= state.windowSeconds; s += tStep) {
    const xx = Math.round(x(now - s)) + 0.5;
    g.beginPath(); g.moveTo(xx, 8); g.lineTo(xx, height - bottom); g.stroke();
    g.fillText(s === 0 ? 'now' : `−${s >= 60 ? s / 60 + ' min' : s + ' s'}`, Math.min(xx, width - 20), height - bottom + 6);
  }
  let total = 0;
  let laneTop = 0;
  state.picks.forEach((pick, lane) => {
    const top = laneTop + 16;
    const h = laneH - 22;
    const li = legendItems[lane];
    if (bare[lane]) {
      laneTop += bareHeight;
      const say = 'no numeric arguments to plot';
      const at = left + g.measureText(pick.address).width + 12;
      // Over the time axis' lines, which run through every lane.
      g.fillStyle = cssVar('--panel');
      g.fillRect(left - 2, top - 10, at - left + g.measureText(say).width + 6, 16);
      g.fillStyle = pick.color;
      g.textAlign = 'left';
      g.textBaseline = 'alphabetic';
      g.fillText(pick.address, left, top + 2);
      g.fillStyle = muted;
      g.fillText(say, at, top + 2);
      if (li) { li.dataset.points = 0; li.querySelector('.pts').textContent = 'no numbers'; }
      return;
    }
    laneTop += laneH;
    let first = 0;
    while (first < pick.buckets.length && pick.buckets[first][0] < from) first++;
    const buckets = pick.buckets.slice(first);
    const messages = buckets.reduce((n, b) => n + b[1], 0);
    total += messages;
    if (li) { li.dataset.points = messages; li.querySelector('.pts').textContent = fmtCount(messages) + ' msgs'; }
    let lo = Infinity, hi = -Infinity;
    for (const b of buckets) for (let s = 0; s < b[4].length; s++) {
      if (b[4][s] !== null && b[4][s] < lo) lo = b[4][s];
      if (b[5][s] !== null && b[5][s] > hi) hi = b[5][s];
    }
    if (!isFinite(lo)) { lo = 0; hi = 1; }
    if (lo === hi) { lo -= 0.5; hi += 0.5; }
    const pad = (hi - lo) * 0.08;
    lo -= pad; hi += pad;
    const y = (v) => top + (1 - (v - lo) / (hi - lo)) * h;
    // The lane: its name, its series and its scale.
    g.fillStyle = pick.color;
    g.textAlign = 'left';
    g.textBaseline = 'alphabetic';
    g.fillText(pick.address, left, top - 4);
    let lx = left + g.measureText(pick.address).width + 12;
    (pick.series || []).forEach(([index, type], s) => {
      g.strokeStyle = pick.color;
      g.setLineDash(SERIES_DASH[s % SERIES_DASH.length]);
      g.beginPath(); g.moveTo(lx, top - 8); g.lineTo(lx + 16, top - 8); g.stroke();
      g.setLineDash([]);
      g.fillStyle = muted;
      const label = `${index} ${type}`;
      g.fillText(label, lx + 20, top - 4);
      lx += 28 + g.measureText(label).width;
    });
    g.strokeStyle = line;
    g.fillStyle = muted;
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    const step = niceStep(hi - lo, h > 80 ? 4 : 2);
    for (let v = Math.ceil(lo / step) * step; v <= hi; v += step) {
      const yy = Math.round(y(v)) + 0.5;
      g.beginPath(); g.moveTo(left, yy); g.lineTo(width - right, yy); g.stroke();
      g.fillText(fmtValue(Number(v.toPrecision(6))), left - 6, yy);
    }
    g.save();
    g.beginPath(); g.rect(left, top, w, h); g.clip();
    const series = buckets.reduce((m, b) => Math.max(m, b[2].length), 0);
    const gap = Math.max(0.5, state.windowSeconds / 40);
    for (let s = 0; s < series; s++) {
      // One column per pixel: the first and last value in it, and the least and greatest of
      // every message of every bucket that falls in it.
      const columns = [];
      let column = null;
      for (const b of buckets) {
        const f = b[2][s], l = b[3][s], mn = b[4][s], mx = b[5][s];
        if (f === null || f === undefined) { column = null; continue; }
        const px = Math.floor(x(b[0]));
        if (column && column.px === px) {
          column.l = l;
          if (mn < column.mn) column.mn = mn;
          if (mx > column.mx) column.mx = mx;
          column.t = b[0];
        } else {
          column = { px, f, l, mn, mx, t: b[0], broken: columns.length === 0 || b[0] - columns[columns.length - 1].t > gap };
          columns.push(column);
        }
      }
      g.strokeStyle = pick.color;
      g.globalAlpha = s === 0 ? 1 : Math.max(0.45, 1 - 0.18 * s);
      g.setLineDash(SERIES_DASH[s % SERIES_DASH.length]);
      g.lineWidth = 1.5;
      g.beginPath();
      for (const c of columns) {
        const xx = c.px + 0.5;
        if (c.broken) g.moveTo(xx, y(c.f)); else g.lineTo(xx, y(c.f));
        // The column's whole range, then on from its last value.
        if (c.mn !== c.mx) { g.moveTo(xx, y(c.mn)); g.lineTo(xx, y(c.mx)); }
        g.moveTo(xx, y(c.l));
      }
      g.stroke();
    }
    g.restore();
    g.globalAlpha = 1;
    g.setLineDash([]);
  });
  canvas.dataset.points = total;
}

// The least and greatest first value per 200 ms column over the last MAX_SPARK columns, on a
// time scale whose right edge is now: a sender that stalls leaves an empty tail. The greatest is
// marked.
function drawSparks() {
  const accent = cssVar('--accent');
  const warn = cssVar('--warn');
  const line = cssVar('--line');
  const ratio = window.devicePixelRatio || 1;
  const nowColumn = Math.floor((state.paused ? state.pausedAt : state.serverTime) / 0.2);
  for (const [address, tr] of rowElements) {
    const row = state.rows.get(address);
    const canvas = tr.querySelector('canvas.spark');
    if (!row || !canvas) continue;
    const width = canvas.clientWidth, height = canvas.clientHeight;
    if (width === 0) continue;
    const shown = row.spark.filter((p) => p.c > nowColumn - MAX_SPARK);
    const newest = shown[shown.length - 1];
    const key = [width, nowColumn, shown.length, newest ? newest.c + ',' + newest.lo + ',' + newest.hi : ''].join(':');
    if (canvas.dataset.key === key) continue;
    canvas.dataset.key = key;
    canvas.dataset.columns = shown.length;
    if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
    if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    // The span of the time scale, so that an empty tail reads as silence.
    g.fillStyle = line;
    g.fillRect(0, height - 1, width, 1);
    if (shown.length < 1) continue;
    let lo = Math.min(...shown.map((p) => p.lo));
    let hi = Math.max(...shown.map((p) => p.hi));
    if (lo === hi) { lo -= 1; hi += 1; }
    const step = (width - 6) / (MAX_SPARK - 1);
    const col = (c) => width - 3 - (nowColumn - c) * step;
    const yy = (v) => 3 + (1 - (v - lo) / (hi - lo)) * (height - 7);
    g.strokeStyle = accent;
    g.lineWidth = 1.5;
    g.beginPath();
    shown.forEach((p, i) => {
      const xx = col(p.c);
      // Columns with no message break the line.
      if (i === 0 || p.c - shown[i - 1].c > 1) g.moveTo(xx, yy(p.lo)); else g.lineTo(xx, yy(p.lo));
      g.lineTo(xx, yy(p.hi));
    });
    g.stroke();
    let peak = shown[0];
    for (const p of shown) if (p.hi > peak.hi) peak = p;
    g.fillStyle = warn;
    g.beginPath(); g.arc(col(peak.c), yy(peak.hi), 2.5, 0, Math.PI * 2); g.fill();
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
    // Everything shown stays as it was; resuming draws the present.
    if (state.paused) state.pausedAt = state.serverTime + (performance.now() - state.receivedAt) / 1000;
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
  window.addEventListener('resize', () => { state.dirty = true; });
  loadView();
  renderLegend();
  renderRecent();
  connect();
  requestAnimationFrame(frame);
}

setup();
