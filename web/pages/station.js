'use strict';
// The station page: the firmware to choose, start and stop, the units under way, a tile for each
// unit that ended, the totals and a chart of the last hours. The event stream says when to ask for
// the station's state again; everything shown is put in as text.
(function () {
  const { $, el, api } = TGU;
  const kTiles = 48;  // the newest units; the chart and the totals count the rest
  const kChartHours = 8;
  const kBinMinutes = 15;
  const kTileKind = {
    complete: ['pass', 'PASS'],
    skipped: ['skip', 'SKIP'],
    'not-started': ['skip', 'NOT TAKEN'],
  };

  let files = [];
  let current = null;
  let shownResults = '';

  async function loadFirmware() {
    const { status, json } = await api('/api/v1/firmware');
    const select = $('firmware');
    const chosen = select.value || (current && current.firmware);
    select.replaceChildren();
    files = status === 200 ? json.files || [] : [];
    for (const file of files) {
      const option = el('option', '', file.name);
      option.value = file.name;
      select.appendChild(option);
    }
    if (files.length === 0) {
      select.appendChild(el('option', '', status === 200 ? 'no files in the firmware folder' :
        (json.error || 'the firmware folder cannot be read')));
    }
    if (files.some((file) => file.name === chosen)) select.value = chosen;
    describeFirmware();
    showControls();
  }

  function describeFirmware() {
    const file = files.find((f) => f.name === $('firmware').value);
    $('firmware-info').textContent = file ?
      TGU.size(file.size) + (file.sha256 ? '  SHA-256 ' + file.sha256.slice(0, 12) + '…' : '') : '';
    $('firmware-info').title = file && file.sha256 ? file.sha256 : '';
  }

  function showControls() {
    const idle = !current || current.state === 'idle';
    $('start').disabled = !idle || files.length === 0;
    $('stop').disabled = !current || current.state !== 'watching';
    for (const input of $('controls').querySelectorAll('select, input')) input.disabled = !idle;
    $('reload-firmware').disabled = !idle;
  }

  // A unit that arrived has no records yet until its turn comes (the station's parallel limit).
  const underWay = (unit) => unit.records_total > 0;

  function banner(state) {
    const running = state.running.filter(underWay).length;
    if (state.state === 'watching' && state.running.length === 0) {
      return ['waiting', 'Waiting for the next unit'];
    }
    if (state.state === 'watching') {
      const queued = state.running.length - running;
      return ['busy', 'Programming ' + running + (running === 1 ? ' unit' : ' units') +
        (queued ? ', ' + queued + ' waiting' : '')];
    }
    if (state.state === 'stopping') return ['stopping', 'Stopping'];
    if (state.started) {
      const why = state.result && state.result.message ? ': ' + state.result.message : '';
      return ['idle', 'Stopped' + why];
    }
    return ['idle', 'Idle: choose the firmware and start'];
  }

  function counted(result) {
    return !(result.outcome in kTileKind) || result.outcome === 'complete';
  }

  // Over the last hour, or since the start when that is nearer; up to the last unit once stopped.
  function unitsPerHour(state, now) {
    const started = Date.parse(state.started);
    if (!Number.isFinite(started)) return null;
    const ends = (state.results || []).filter(counted).map((r) => Date.parse(r.end))
      .filter(Number.isFinite);
    const until = state.state === 'idle' ? Math.max(started, ...ends) : now;
    const since = Math.max(started, until - 3600e3);
    const hours = (until - since) / 3600e3;
    if (hours < 10 / 3600) return null;  // the first seconds say nothing yet
    const units = since === started ? state.passed + state.failed :
      ends.filter((t) => t > since && t <= until).length;
    return Math.round(units / hours);
  }

  function showTotals(state) {
    $('passed').textContent = state.passed;
    $('failed').textContent = state.failed;
    const ended = state.passed + state.failed;
    $('yield').textContent = ended ? (100 * state.passed / ended).toFixed(1) + ' %' : '–';
    const perHour = unitsPerHour(state, Date.now());
    $('per-hour').textContent = perHour === null ? '–' : perHour;
    $('run-firmware').textContent = state.firmware || '';
    $('run-firmware').title = state.sha256 || '';
    $('run-batch').textContent = state.batch ? 'work order ' + state.batch : '';
    $('run-started').textContent = state.started ? 'since ' + TGU.dateAndTime(state.started) : '';
  }

  function showRunning(state) {
    const box = $('running');
    box.replaceChildren();
    for (const unit of state.running) {
      const row = el('div', 'unit');
      row.appendChild(el('span', 'id', unit.id));
      const bar = el('div', 'bar');
      const fill = el('div', 'fill');
      const share = unit.records_total ? unit.records_sent / unit.records_total : 0;
      fill.style.width = (100 * share).toFixed(1) + '%';
      bar.appendChild(fill);
      row.appendChild(bar);
      row.appendChild(el('span', 'percent', underWay(unit) ? Math.floor(100 * share) + ' %' : 'waiting'));
      row.appendChild(el('span', 'rate', TGU.rate(unit.rate)));
      row.appendChild(el('span', 'eta', unit.eta === null ? '' : TGU.duration(unit.eta) + ' left'));
      row.appendChild(el('span', unit.try > 1 ? 'try again' : 'try', 'try ' + unit.try));
      box.appendChild(row);
    }
  }

  function showResults(state) {
    const results = state.results || [];
    const key = results.length + '|' + (results[0] ? results[0].id + results[0].end : '') + '|' +
      state.started;
    if (key === shownResults) return;
    shownResults = key;
    const box = $('results');
    box.replaceChildren();
    for (const result of results.slice(0, kTiles)) {
      const [kind, word] = kTileKind[result.outcome] || ['fail', 'FAIL'];
      const tile = el('div', 'tile ' + kind);
      tile.appendChild(el('div', 'word', word));
      tile.appendChild(el('div', 'id', result.id));
      tile.appendChild(el('div', 'time', TGU.timeOfDay(result.end)));
      const reason = kind === 'pass' ? Number(result.seconds || 0).toFixed(1) + ' s' : result.detail || result.outcome;
      const why = el('div', 'reason', reason);
      why.title = reason;
      tile.appendChild(why);
      box.appendChild(tile);
    }
    $('earlier').textContent = results.length > kTiles ?
      'and ' + (results.length - kTiles) + ' earlier units (see the history)' : '';
    drawChart();
  }

  // Units per quarter of an hour over the last hours, passed below failed.
  function drawChart() {
    const canvas = $('chart');
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (!width || !height) return;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    const g = canvas.getContext('2d');
    g.scale(ratio, ratio);
    const style = getComputedStyle(document.body);
    const color = (name) => style.getPropertyValue(name).trim() || '#888';
    const binMs = kBinMinutes * 60e3;
    const bins = kChartHours * 60 / kBinMinutes;
    const end = Math.ceil(Date.now() / binMs) * binMs;
    const start = end - bins * binMs;
    const passed = new Array(bins).fill(0);
    const failed = new Array(bins).fill(0);
    for (const result of (current && current.results) || []) {
      if (!counted(result)) continue;
      const time = Date.parse(result.end);
      if (!(time >= start && time < end)) continue;
      const bin = Math.floor((time - start) / binMs);
      (result.outcome === 'complete' ? passed : failed)[bin] += 1;
    }
    const most = Math.max(1, ...passed.map((p, i) => p + failed[i]));
    const font = Math.max(11, Math.round(0.85 * parseFloat(getComputedStyle(canvas).fontSize)));
    const left = 3.2 * font;
    const bottom = 1.6 * font;
    const top = 8;
    const plotWidth = width - left - 8;
    const plotHeight = height - bottom - top;
    g.font = font + 'px sans-serif';
    g.fillStyle = color('--muted');
    g.strokeStyle = color('--grid');
    g.lineWidth = 1;
    g.textBaseline = 'middle';
    g.textAlign = 'right';
    for (const value of [0, Math.ceil(most / 2), most]) {
      const y = top + plotHeight - plotHeight * value / most;
      g.fillText(String(value), left - 6, y);
      g.beginPath();
      g.moveTo(left, Math.round(y) + 0.5);
      g.lineTo(left + plotWidth, Math.round(y) + 0.5);
      g.stroke();
    }
    const step = plotWidth / bins;
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (let i = 0; i < bins; ++i) {
      const x = left + i * step;
      const passHeight = plotHeight * passed[i] / most;
      const failHeight = plotHeight * failed[i] / most;
      g.fillStyle = color('--pass');
      g.fillRect(x + 1, top + plotHeight - passHeight, step - 2, passHeight);
      g.fillStyle = color('--fail');
      g.fillRect(x + 1, top + plotHeight - passHeight - failHeight, step - 2, failHeight);
      const binStart = new Date(start + i * binMs);
      if (binStart.getMinutes() === 0) {
        g.fillStyle = color('--muted');
        g.fillText(String(binStart.getHours()).padStart(2, '0') + ':00', x, top + plotHeight + 4);
      }
    }
  }

  function show(state) {
    current = state;
    const [kind, text] = banner(state);
    $('banner').className = 'banner ' + kind;
    $('state').textContent = text;
    showControls();
    showTotals(state);
    showRunning(state);
    showResults(state);
    if (state.firmware && state.state !== 'idle' && files.some((f) => f.name === state.firmware)) {
      $('firmware').value = state.firmware;
      describeFirmware();
    }
  }

  // One request at a time; events that come meanwhile ask for one more.
  let asking = false;
  let askAgain = false;
  let soon = null;
  function refreshSoon() {
    if (soon === null) soon = setTimeout(refresh, 50);
  }
  async function refresh() {
    soon = null;
    if (asking) {
      askAgain = true;
      return;
    }
    asking = true;
    const wasIdle = !current || current.state === 'idle';
    const { status, json } = await api('/api/v1/station');
    asking = false;
    if (status === 200) {
      show(json);
      // A station that just ended: the folder may have changed meanwhile.
      if (!wasIdle && json.state === 'idle') loadFirmware();
    }
    if (askAgain) {
      askAgain = false;
      refreshSoon();
    }
  }

  function number(id) {
    const text = $(id).value.trim();
    return text === '' ? undefined : Number(text);
  }

  async function start() {
    const request = {
      firmware: $('firmware').value,
      capture: $('capture').checked,
      parallel: number('parallel'),
      count: number('count'),
      max_failures: number('max_failures'),
      canary: number('canary'),
      deadline: number('deadline'),
    };
    if ($('skip_current').checked) request.skip_current = true;
    if ($('batch').value.trim()) request.batch = $('batch').value.trim();
    $('start').disabled = true;
    $('message').textContent = 'starting';
    let reply = await api('/api/v1/station', request);
    if (reply.status === 401) {
      // Asked once; the station starts as soon as the token is given.
      $('message').textContent = 'starting a station needs the token';
      await TGU.whenSignedIn();
      reply = await api('/api/v1/station', request);
    }
    $('message').textContent = reply.status === 202 ? '' :
      (reply.json.error || 'refused (' + reply.status + ')');
    if (reply.status === 202) {
      shownResults = '';
      show(reply.json);
    } else {
      showControls();
    }
    refreshSoon();
  }

  async function stop() {
    $('stop').disabled = true;
    const reply = await api('/api/v1/station/stop', {});
    $('message').textContent = reply.status === 202 ? '' :
      (reply.json.error || 'refused (' + reply.status + ')');
    refreshSoon();
  }

  function setScreen(on) {
    document.body.classList.toggle('screen', on);
    $('screen').textContent = on ? 'Leave full screen' : 'Full screen';
    drawChart();
  }

  function toggleScreen() {
    const on = !document.body.classList.contains('screen');
    setScreen(on);
    const root = document.documentElement;
    if (on && root.requestFullscreen) root.requestFullscreen().catch(() => {});
    if (!on && document.fullscreenElement) document.exitFullscreen().catch(() => {});
  }

  document.addEventListener('DOMContentLoaded', async () => {
    $('start').addEventListener('click', start);
    $('stop').addEventListener('click', stop);
    $('screen').addEventListener('click', toggleScreen);
    $('firmware').addEventListener('change', describeFirmware);
    $('reload-firmware').addEventListener('click', loadFirmware);
    document.addEventListener('fullscreenchange', () => {
      if (!document.fullscreenElement) setScreen(false);
    });
    window.addEventListener('resize', drawChart);
    const words = await TGU.ready();
    // "#screen" in the address: a line's monitor opens in full-screen mode without a click.
    if ('screen' in words) setScreen(true);
    await refresh();
    await loadFirmware();
    TGU.events(refreshSoon);
    // The time passes for the chart and the rate even when no unit comes.
    setInterval(() => {
      if (current) showTotals(current);
      drawChart();
    }, 30000);
  });
})();
