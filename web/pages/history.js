'use strict';
// The history page: the records as tgu-cli history lists them (newest first), filtered, a page at
// a time, as CSV to download, and one adapter's records in order as its timeline.
(function () {
  const { $, el, api } = TGU;
  const kTimelineRecords = 500;
  let offset = 0;

  // A time typed in the browser's own time zone, as the UTC time the API reads.
  function utc(local) {
    if (!local) return '';
    const time = new Date(local);
    return Number.isNaN(time.getTime()) ? '' : time.toISOString();
  }

  function filters() {
    const query = new URLSearchParams();
    const id = $('id').value.trim();
    if (id) query.set('id', id);
    for (const name of ['operation', 'outcome', 'batch', 'station']) {
      if ($(name).value.trim()) query.set(name, $(name).value.trim());
    }
    if (utc($('since').value)) query.set('since', utc($('since').value));
    if (utc($('until').value)) query.set('until', utc($('until').value));
    return query;
  }

  function outcomeClass(outcome) {
    if (outcome === 'complete' || outcome === 'confirmed') return 'outcome-complete';
    return outcome ? 'outcome-failed' : '';
  }

  function idCell(id) {
    const cell = el('td');
    if (!id) return cell;
    const button = el('button', 'link-button', id);
    button.type = 'button';
    button.title = 'the timeline of ' + id;
    button.addEventListener('click', () => timeline(id));
    cell.appendChild(button);
    return cell;
  }

  async function load() {
    const limit = Number($('limit').value);
    const query = filters();
    const csv = new URLSearchParams(query);
    csv.set('format', 'csv');
    csv.set('limit', '10000');
    $('csv').href = '/api/v1/history?' + csv.toString();
    query.set('limit', String(limit));
    query.set('offset', String(offset));
    $('page').textContent = 'reading';
    const { status, json } = await api('/api/v1/history?' + query.toString());
    const body = $('records');
    body.replaceChildren();
    if (status !== 200) {
      $('page').textContent = json.error || 'the history cannot be read (' + status + ')';
      $('older').disabled = true;
      $('newer').disabled = offset === 0;
      return;
    }
    const records = json.records || [];
    for (const record of records) {
      const row = el('tr');
      row.appendChild(el('td', '', TGU.dateAndTime(record.start)));
      row.appendChild(el('td', '', TGU.timeOfDay(record.end)));
      row.appendChild(idCell(record.id));
      row.appendChild(el('td', '', record.operation));
      row.appendChild(el('td', outcomeClass(record.outcome), record.outcome));
      row.appendChild(el('td', '', record.file ? record.file.split(/[\\/]/).pop() : record.ip_after));
      row.appendChild(el('td', '', record.records_total ?
        record.records + '/' + record.records_total : ''));
      row.appendChild(el('td', '', record.detail));
      row.appendChild(el('td', '', record.batch));
      row.appendChild(el('td', '', record.station));
      body.appendChild(row);
    }
    $('page').textContent = records.length ?
      'records ' + (offset + 1) + ' to ' + (offset + records.length) + ' (newest first)' +
        (json.history ? ', from ' + json.history : '') :
      'no records' + (offset ? ' on this page' : '');
    $('newer').disabled = offset === 0;
    $('older').disabled = records.length < limit;
  }

  // The adapter's records in the table too, and its timeline below.
  async function timeline(id) {
    $('id').value = id;
    offset = 0;
    load();
    const query = new URLSearchParams({ id: id, limit: String(kTimelineRecords) });
    const { status, json } = await api('/api/v1/history?' + query.toString());
    const section = $('timeline');
    const list = $('timeline-list');
    list.replaceChildren();
    section.hidden = false;
    if (status !== 200) {
      $('timeline-title').textContent = json.error || 'the history cannot be read';
      return;
    }
    const records = (json.records || []).slice().reverse();
    $('timeline-title').textContent = 'Timeline of adapter ' + id + ': ' + records.length +
      (records.length === 1 ? ' record' : ' records') +
      (records.length === kTimelineRecords ? ' (the latest ' + kTimelineRecords + ')' : '');
    for (const record of records) {
      const failed = outcomeClass(record.outcome) === 'outcome-failed';
      const item = el('li', failed ? 'failed' : record.outcome);
      item.appendChild(el('span', 'when', TGU.dateAndTime(record.start)));
      item.appendChild(el('span', 'what', record.operation + ': ' + record.outcome));
      const about = [];
      if (record.file) about.push(record.file.split(/[\\/]/).pop());
      if (record.operation === 'set-ip') {
        about.push((record.ip_before || '?') + ' → ' + (record.ip_after || 'not confirmed'));
      } else if (record.ip_before) {
        about.push('at ' + record.ip_before);
      }
      if (record.detail) about.push(record.detail);
      if (record.station) about.push('station ' + record.station);
      item.appendChild(el('span', '', about.join('; ')));
      list.appendChild(item);
    }
    section.scrollIntoView({ block: 'nearest' });
  }

  document.addEventListener('DOMContentLoaded', async () => {
    $('filters').addEventListener('submit', (event) => {
      event.preventDefault();
      offset = 0;
      $('timeline').hidden = true;
      load();
    });
    $('older').addEventListener('click', () => {
      offset += Number($('limit').value);
      load();
    });
    $('newer').addEventListener('click', () => {
      offset = Math.max(0, offset - Number($('limit').value));
      load();
    });
    const words = await TGU.ready();
    // "#id=00A1" (the adapters page links so): that adapter's records and timeline.
    if (words.id) {
      timeline(words.id);
    } else {
      load();
    }
  });
})();
