'use strict';
// What every page shares: calls of the API, elements whose text is only ever set as text
// (textContent, never HTML), the token exchanged once for the session cookie, the event stream and
// the clock that shows the page is alive.
window.TGU = (function () {
  const $ = (id) => document.getElementById(id);

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // Resolved once the server has handed out the session cookie for the token.
  let signedIn = false;
  let signInWaiters = [];
  function whenSignedIn() {
    if (signedIn) return Promise.resolve();
    return new Promise((resolve) => signInWaiters.push(resolve));
  }
  function setSignedIn() {
    signedIn = true;
    $('login').hidden = true;
    const waiters = signInWaiters;
    signInWaiters = [];
    for (const resolve of waiters) resolve();
  }

  function askToken(why) {
    signedIn = false;
    const form = $('login');
    form.hidden = false;
    $('login-message').textContent = why || '';
    $('token').focus();
  }

  async function exchange(token) {
    try {
      const reply = await fetch('/api/v1/session', {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ token: token }),
      });
      return reply.status === 200;
    } catch (error) {
      return false;
    }
  }

  // { status, json }; status 0 when the server cannot be reached. A 401 asks for the token.
  async function api(path, body) {
    const options = { credentials: 'same-origin', headers: {} };
    if (body !== undefined) {
      options.method = 'POST';
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    let reply;
    try {
      reply = await fetch(path, options);
    } catch (error) {
      return { status: 0, json: { error: 'the server cannot be reached' } };
    }
    const json = await reply.json().catch(() => ({}));
    if (reply.status === 401) askToken(json.error || 'this needs the token');
    return { status: reply.status, json: json };
  }

  // The fragment's words: "#token=...&screen". A fragment is never sent to a server, so the
  // token in it reaches no log; it is taken out of the address at once.
  function fragment() {
    const words = {};
    for (const part of location.hash.replace(/^#/, '').split('&')) {
      if (!part) continue;
      const equals = part.indexOf('=');
      const key = equals < 0 ? part : part.slice(0, equals);
      let value = equals < 0 ? '' : part.slice(equals + 1);
      try {
        value = decodeURIComponent(value);
      } catch (error) {
        value = '';
      }
      words[key] = value;
    }
    return words;
  }

  // Signs in with the address's token, if any; resolves once the page may read the API.
  async function ready() {
    $('login').addEventListener('submit', async (event) => {
      event.preventDefault();
      const input = $('token');
      $('login-message').textContent = 'checking';
      if (await exchange(input.value)) {
        input.value = '';
        $('login-message').textContent = '';
        setSignedIn();
      } else {
        $('login-message').textContent = 'not the token';
        input.select();
      }
    });
    startClock();
    const words = fragment();
    if ('token' in words) {
      const rest = location.hash.replace(/^#/, '').split('&').filter((p) => !p.startsWith('token='));
      history.replaceState(null, '', location.pathname + location.search +
        (rest.length ? '#' + rest.join('&') : ''));
      if (await exchange(words.token)) {
        setSignedIn();
      } else {
        askToken('the token in the address was refused');
      }
    }
    if (!signedIn) {
      const { json } = await api('/api/v1/session');
      if (json.authenticated) {
        setSignedIn();
      } else if (json.reading_needs_token) {
        askToken('this server needs the token');
        await whenSignedIn();
      }
    }
    return words;
  }

  // The event stream: onEvent(event) for each event, onEvent(null) whenever the stream (re)opens,
  // since events may have been missed meanwhile.
  function events(onEvent) {
    const link = $('link');
    const setLink = (live) => {
      link.textContent = live ? 'live' : 'reconnecting';
      link.className = 'link ' + (live ? 'live' : 'lost');
    };
    function open() {
      const source = new EventSource('/api/v1/events');
      source.onopen = () => {
        setLink(true);
        onEvent(null);
      };
      source.onmessage = (message) => {
        let event;
        try {
          event = JSON.parse(message.data);
        } catch (error) {
          return;
        }
        onEvent(event);
      };
      source.onerror = () => {
        setLink(false);
        // A refusal (too many readers, the token) closes it for good: try again later.
        if (source.readyState === EventSource.CLOSED) setTimeout(open, 5000);
      };
    }
    open();
  }

  function startClock() {
    const clock = $('clock');
    if (!clock) return;
    const tick = () => {
      clock.textContent = new Date().toLocaleTimeString();
    };
    tick();
    setInterval(tick, 1000);
  }

  function timeOfDay(text) {
    const time = Date.parse(text);
    return Number.isFinite(time) ? new Date(time).toLocaleTimeString() : '';
  }

  function dateAndTime(text) {
    const time = Date.parse(text);
    return Number.isFinite(time) ? new Date(time).toLocaleString() : '';
  }

  function duration(seconds) {
    if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return '';
    const whole = Math.max(0, Math.round(seconds));
    const minutes = Math.floor(whole / 60);
    const rest = whole % 60;
    if (minutes < 60) return minutes + ':' + String(rest).padStart(2, '0');
    return Math.floor(minutes / 60) + ':' + String(minutes % 60).padStart(2, '0') + ':' +
      String(rest).padStart(2, '0');
  }

  function rate(bytesPerSecond) {
    if (!bytesPerSecond) return '';
    if (bytesPerSecond < 1000) return bytesPerSecond + ' B/s';
    return (bytesPerSecond / 1000).toFixed(1) + ' kB/s';
  }

  function size(bytes) {
    if (bytes < 1000) return bytes + ' B';
    if (bytes < 1e6) return (bytes / 1000).toFixed(1) + ' kB';
    return (bytes / 1e6).toFixed(1) + ' MB';
  }

  return {
    $: $, el: el, api: api, ready: ready, events: events, whenSignedIn: whenSignedIn,
    askToken: askToken, timeOfDay: timeOfDay, dateAndTime: dateAndTime, duration: duration,
    rate: rate, size: size,
  };
})();
