'use strict';
// The adapters page: the survey's table (every adapter that answered a status request), made
// again on demand.
(function () {
  const { $, el, api } = TGU;

  async function survey() {
    const button = $('survey');
    button.disabled = true;
    $('surveyed').textContent = 'asking the adapters';
    const { status, json } = await api('/api/v1/adapters');
    button.disabled = false;
    const body = $('adapters');
    if (status !== 200) {
      $('surveyed').textContent = json.error || 'the survey failed (' + status + ')';
      body.replaceChildren();
      return;
    }
    const adapters = json.adapters || [];
    body.replaceChildren();
    for (const adapter of adapters) {
      const row = el('tr');
      row.appendChild(el('td', 'mono', adapter.id));
      row.appendChild(el('td', 'mono', adapter.ip));
      row.appendChild(el('td', '', adapter.status));
      row.appendChild(el('td', '', (adapter.flags || []).join(', ')));
      row.appendChild(el('td', '', adapter.interface || ''));
      const cell = el('td');
      const link = el('a', '', 'history');
      link.href = '/history.html#id=' + encodeURIComponent(adapter.id);
      cell.appendChild(link);
      row.appendChild(cell);
      body.appendChild(row);
    }
    $('surveyed').textContent = adapters.length + (adapters.length === 1 ? ' adapter' : ' adapters') +
      ' answered at ' + new Date().toLocaleTimeString();
  }

  document.addEventListener('DOMContentLoaded', async () => {
    $('survey').addEventListener('click', survey);
    await TGU.ready();
    survey();
  });
})();
