'use strict';
// The station page: everything from the API goes into the page as text (textContent), never as
// HTML; the event stream says when to ask for the station's state again.
(function () {
  const $ = (id) => document.getElementById(id);
  const el = (tag, cls, text) => {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = String(text);
    return node;
  };

  async function api(path, body) {
    const options = body === undefined ? {} :
      { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
    const reply = await fetch(path, options);
    return { status: reply.status, json: await reply.json().catch(() => ({})) };
  }

  // A token in the address's fragment (never sent to a server) is exchanged for the cookie once.
  async function login() {
    const match = location.hash.match(/token=([^&]+)/);
    if (!match) return;
    history.replaceState(null, '', location.pathname);
    await api('/api/v1/session', { token: decodeURIComponent(match[1]) });
  }

  async function loadFirmware() {
    const { json } = await api('/api/v1/firmware');
    const select = $('firmware');
    select.replaceChildren();
    for (const file of json.files || []) {
      const option = el('option', '', file.name);
      option.value = file.name;
      select.appendChild(option);
    }
  }

  function show(state) {
    $('state').textContent = state.state === 'watching' && state.running.length === 0
      ? 'waiting for the next unit' : state.state;
    $('start').disabled = state.state !== 'idle';
    $('stop').disabled = state.state !== 'watching';
    const ended = state.passed + state.failed;
    $('totals').textContent = state.passed + ' passed, ' + state.failed + ' failed' +
      (ended ? ', yield ' + Math.round(100 * state.passed / ended) + '%' : '');
    const running = $('running');
    running.replaceChildren();
    for (const unit of state.running) {
      const row = el('div', 'run');
      row.appendChild(el('div', '', unit.id + '  ' + unit.records_sent + '/' + unit.records_total +
        '  try ' + unit.try + (unit.eta === null ? '' : '  ' + unit.eta + ' s left')));
      const bar = el('div', 'bar');
      const fill = el('div');
      fill.style.width = (unit.records_total ? 100 * unit.records_sent / unit.records_total : 0) + '%';
      bar.appendChild(fill);
      row.appendChild(bar);
      running.appendChild(row);
    }
    const results = $('results');
    results.replaceChildren();
    for (const result of state.results || []) {
      const pass = result.outcome === 'complete';
      const tile = el('div', 'tile ' + (pass ? 'pass' : 'fail'));
      tile.appendChild(el('div', 'big', pass ? 'PASS' : 'FAIL'));
      tile.appendChild(el('div', 'id', result.id));
      tile.appendChild(el('div', '', result.end ? new Date(result.end).toLocaleTimeString() : ''));
      if (!pass) tile.appendChild(el('div', '', result.detail || result.outcome));
      results.appendChild(tile);
    }
  }

  let pending = false;
  async function refresh() {
    if (pending) return;
    pending = true;
    setTimeout(async () => {
      pending = false;
      const { json } = await api('/api/v1/station');
      show(json);
    }, 50);
  }

  async function start() {
    const { status, json } = await api('/api/v1/station',
      { firmware: $('firmware').value, capture: $('capture').checked });
    $('message').textContent = status === 202 ? '' : (json.error || ('refused: ' + status));
    refresh();
  }

  document.addEventListener('DOMContentLoaded', async () => {
    await login();
    $('start').addEventListener('click', start);
    $('stop').addEventListener('click', async () => { await api('/api/v1/station/stop', {}); refresh(); });
    await loadFirmware();
    new EventSource('/api/v1/events').onmessage = refresh;
    refresh();
  });
})();
