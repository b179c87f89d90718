// Browser test of the recorder's web page: headless Chromium, driven through its DevTools
// protocol over a pipe (no WebSocket, no packages), loads the page from the test server on
// 127.0.0.1, checks that it shows the device status and the channels, clicks "Start
// recording" and checks that the start reached the simulated device, then changes a bit rate
// and applies it: refused while recording (only the user's own edit marked, the reason shown in
// view at 900 by 700), taken once stopped, and another client's change to the rows the user left
// alone kept; an Apply whose read of the configuration fails sends nothing. Enabling a channel
// keeps its exact timing, and with the recorder gone an Apply's "not sent" stays in view; with the
// recorder back, what the failed refreshes said goes.
//
// Usage: node page_test.js <http_page_server program>
// Exit code 77 (skipped) only when no Chromium is installed.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const STEP_TIMEOUT_MS = 15000;
const TOTAL_TIMEOUT_MS = 180000;  // a failure guard: a loaded machine takes about a minute

if (!fs.existsSync(CHROMIUM)) {
  console.log('SKIPPED: ' + CHROMIUM + ' is not installed');
  process.exit(77);
}
const serverProgram = process.argv[2];
if (!serverProgram) {
  console.error('usage: node page_test.js <http_page_server>');
  process.exit(2);
}

const servers = [];
let browser = null;
let finished = false;
let userDataDir = null;

function cleanUp() {
  // The browser runs in its own process group with its helper processes: end them all.
  if (browser) {
    try {
      process.kill(-browser.pid, 'SIGKILL');
    } catch (error) {
      // already gone
    }
  }
  for (const server of servers) {
    if (server.exitCode === null && server.signalCode === null) server.kill('SIGKILL');
  }
  if (!userDataDir) return;
  try {
    // A browser that was just killed may still be writing its profile for a moment.
    fs.rmSync(userDataDir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  } catch (error) {
    console.error('could not remove ' + userDataDir + ': ' + error.message);
  }
}

let failed = false;
function fail(message) {
  if (failed) return;
  failed = true;
  console.error('FAILED: ' + message);
  cleanUp();
  process.exit(1);
}

setTimeout(() => fail('the test did not finish within ' + TOTAL_TIMEOUT_MS + ' ms'), TOTAL_TIMEOUT_MS).unref();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until check() gives a truthy value; fails with `what` after the step time-out.
async function waitFor(what, check) {
  const end = Date.now() + STEP_TIMEOUT_MS;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await sleep(100);
  }
  fail('timed out waiting for ' + what + (last !== undefined ? ' (last: ' + JSON.stringify(last) + ')' : ''));
}

// The page ignores a click while its previous action still refreshes what it shows: clicks
// until check() gives a truthy value (a click that lands while the page is busy does nothing).
async function clickUntil(what, click, check) {
  return waitFor(what, async () => {
    const done = await check();
    if (!done) await click();
    return done;
  });
}

// The test server, with a line-oriented command channel on its standard input and output.
// `password`: the service's password, none when empty.
async function startServer(password) {
  const server = childProcess.spawn(serverProgram, password ? [password] : [], { stdio: ['pipe', 'pipe', 'inherit'] });
  servers.push(server);
  const lines = readline.createInterface({ input: server.stdout });
  const waiting = [];
  lines.on('line', (line) => {
    const next = waiting.shift();
    if (next) next(line);
  });
  server.on('exit', (code) => {
    if (code !== 0 && code !== null) fail('the test server ended with ' + code);
  });
  const nextLine = () => new Promise((resolve) => waiting.push(resolve));
  const portLine = await nextLine();
  const match = /^port (\d+)$/.exec(portLine || '');
  if (!match) fail('the test server did not report its port: ' + portLine);
  return {
    origin: 'http://127.0.0.1:' + match[1],
    ask: async (command) => {
      const answer = nextLine();
      server.stdin.write(command + '\n');
      return answer;
    },
    quit: async () => {
      server.stdin.write('quit\n');
      await Promise.race([new Promise((resolve) => server.once('exit', resolve)), sleep(2000)]);
    },
  };
}

// DevTools protocol over --remote-debugging-pipe: JSON messages ended by a NUL byte, sent to
// the browser's fd 3 and read from its fd 4.
function startBrowser() {
  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'page-test-chromium-'));
  browser = childProcess.spawn(CHROMIUM, [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--user-data-dir=' + userDataDir, '--remote-debugging-pipe', 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'], detached: true });
  browser.on('exit', (code, signal) => {
    if (!finished) fail('chromium ended early (' + (signal || code) + ')');
  });
  const toBrowser = browser.stdio[3];
  const fromBrowser = browser.stdio[4];
  let nextId = 1;
  const pending = new Map();
  const listeners = [];
  let buffer = Buffer.alloc(0);
  fromBrowser.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    let end;
    while ((end = buffer.indexOf(0)) >= 0) {
      const message = JSON.parse(buffer.subarray(0, end).toString('utf8'));
      buffer = buffer.subarray(end + 1);
      if (message.id && pending.has(message.id)) {
        const { resolve, reject } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(JSON.stringify(message.error)));
        else resolve(message.result);
      } else if (message.method) {
        listeners.forEach((listener) => listener(message));
      }
    }
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    toBrowser.write(JSON.stringify(message) + '\0');
  });
  return { send, onEvent: (listener) => listeners.push(listener) };
}

// A new tab with its session; `credentials` answers the browser's password prompts.
async function openPage(cdp, credentials) {
  const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
  const page = (method, params) => cdp.send(method, params, sessionId);
  const tab = { page, authPrompts: 0, errors: [] };
  cdp.onEvent((message) => {
    if (message.sessionId !== sessionId) return;
    if (message.method === 'Runtime.exceptionThrown') {
      const details = message.params.exceptionDetails;
      tab.errors.push(details.text + ' ' + JSON.stringify(details.exception || {}));
    } else if (message.method === 'Fetch.requestPaused') {
      page('Fetch.continueRequest', { requestId: message.params.requestId }).catch(() => {});
    } else if (message.method === 'Fetch.authRequired') {
      tab.authPrompts++;
      page('Fetch.continueWithAuth', {
        requestId: message.params.requestId,
        authChallengeResponse: { response: 'ProvideCredentials', username: 'user', password: credentials },
      }).catch(() => {});
    }
  });
  await page('Runtime.enable');
  await page('Page.enable');
  // A small desktop window: what is shown must be seen without scrolling.
  await page('Emulation.setDeviceMetricsOverride', { width: 900, height: 700, deviceScaleFactor: 1, mobile: false });
  if (credentials) await page('Fetch.enable', { handleAuthRequests: true, patterns: [{ urlPattern: '*' }] });
  tab.evaluate = async (expression) => {
    const { result, exceptionDetails } = await page('Runtime.evaluate', { expression, returnByValue: true });
    if (exceptionDetails) fail('evaluating ' + expression + ': ' + exceptionDetails.text);
    return result.value;
  };
  tab.load = async (url) => {
    await page('Page.navigate', { url });
    await waitFor('the page to load its data',
      () => tab.evaluate("document.body && document.body.getAttribute('data-loaded') === 'true'"));
  };
  tab.statusIs = (text) => waitFor('the status "' + text + '"', async () =>
    (await tab.evaluate("document.getElementById('device-status').textContent")) === text);
  return tab;
}

// Without a password: the page shows status and channels, starts a recording, sets a bit rate.
async function recordingScenario(cdp) {
  const control = await startServer('');
  const tab = await openPage(cdp, '');
  const evaluate = tab.evaluate;
  await tab.load(control.origin + '/');
  const title = await evaluate('document.title');
  if (title !== 'CAN recorder') fail('unexpected title ' + JSON.stringify(title));
  await tab.statusIs('Idle');
  // The style sheet applied (page files are served without a content type).
  const background = await evaluate('getComputedStyle(document.body).backgroundColor');
  if (background !== 'rgb(244, 245, 247)') fail('the style sheet was not applied: ' + background);
  const rows = await evaluate("document.querySelectorAll('#channel-rows tr').length");
  if (rows !== 8) fail('the page shows ' + rows + ' channels, not 8');
  const first = await evaluate(`(() => { const r = document.getElementById('channel-0');
    return [r.querySelector('.enable').checked, r.querySelector('.baudrate').value,
            r.querySelector('.btr').textContent, r.querySelector('.frames').textContent]; })()`);
  if (JSON.stringify(first) !== JSON.stringify([true, '500', '0x1C00', '0'])) {
    fail('channel 0 shows ' + JSON.stringify(first));
  }

  // A real mouse click on the start button.
  const box = await evaluate(`(() => { const b = document.getElementById('start');
    const r = b.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2, b.disabled]; })()`);
  if (box[2]) fail('the start button is disabled while the device is idle');
  for (const type of ['mousePressed', 'mouseReleased']) {
    await tab.page('Input.dispatchMouseEvent', { type, x: box[0], y: box[1], button: 'left', clickCount: 1 });
  }
  await waitFor('StartRecord to reach the device', async () =>
    (await control.ask('calls')).split(/[:,] ?/).includes('StartRecord'));
  await tab.statusIs('Recording');
  await waitFor('the frame count of the recording', async () =>
    (await evaluate("document.querySelector('#channel-0 .frames').textContent")) === '1234');

  // A refresh asked for before the user's edit and answered after it leaves the edit alone: the
  // page's configuration requests are held until channel 2 (index 1) was edited.
  await evaluate(`(() => { const fetchNow = window.fetch; window.heldAnswers = []; window.holdConfig = true;
    window.fetch = (path, options) => window.holdConfig && String(path).includes('GetCANConfig')
      ? new Promise((resolve) => window.heldAnswers.push(() => fetchNow(path, options).then(resolve)))
      : fetchNow(path, options); })()`);
  await evaluate("document.getElementById('refresh').click()");
  await waitFor('a refresh to be held', () => evaluate('window.heldAnswers.length > 0'));
  await evaluate(`(() => { const r = document.getElementById('channel-1');
    r.querySelector('.enable').checked = true;
    r.querySelector('.enable').dispatchEvent(new Event('change'));
    r.querySelector('.baudrate').value = '250';
    r.querySelector('.baudrate').dispatchEvent(new Event('change'));
    window.holdConfig = false; window.releasedAll = false;
    Promise.all(window.heldAnswers.map((release) => release()))
      .then(() => setTimeout(() => { window.releasedAll = true; }, 0)); })()`);
  await waitFor('the held refreshes to be answered', () => evaluate('window.releasedAll'));
  const kept = await evaluate(`(() => { const r = document.getElementById('channel-1');
    return [r.querySelector('.enable').checked, r.querySelector('.baudrate').value]; })()`);
  if (JSON.stringify(kept) !== JSON.stringify([true, '250'])) fail('a late refresh undid the edit: ' + JSON.stringify(kept));

  // Channel 2 (index 1) to 250 kbit/s, enabled, applied through the page: refused while the
  // recording runs (the recorded channels stay as they are), taken once it has stopped.
  // Only while no action runs or shows its refusal: an edit made then is the user's newest, which
  // the page keeps (and the refusal's marks go with it).
  const applyChannel2 = () => evaluate(`(() => { const r = document.getElementById('channel-1');
    const shown = document.getElementById('message').textContent;
    if (shown.endsWith('...') || shown.startsWith('Apply configuration refused')) return;
    r.querySelector('.enable').checked = true;
    r.querySelector('.baudrate').value = '250';
    r.querySelector('.baudrate').dispatchEvent(new Event('change'));
    document.getElementById('apply').click(); })()`);
  const message = () => evaluate("document.getElementById('message').textContent");
  const refused = 'Apply configuration refused: the enabled channels cannot change while recording';
  // Another client sets channel 3 (index 2, not recording) to 125 kbit/s after the user's edit
  // and before the Apply: a row the user never touched is no refusal of the user's.
  await evaluate(`(() => { const r = document.getElementById('channel-1');
    r.querySelector('.enable').checked = true;
    r.querySelector('.baudrate').value = '250';
    r.querySelector('.baudrate').dispatchEvent(new Event('change')); })()`);
  await control.ask('set 2 0 125');
  await clickUntil('the page to report the refusal', () => evaluate(`(() => {
    if (!document.getElementById('message').textContent.endsWith('...')) document.getElementById('apply').click();
  })()`), async () => (await message()) === refused);
  const unchanged = await control.ask('config');
  if (unchanged.split(' ')[2] !== '0/100000/' + 0x1449) fail('a refused change reached the device: ' + unchanged);
  // The refused row shows the device's values again, marked with the reason, and the periodic
  // refresh keeps them; the other client's row shows its new rate, unmarked.
  const rowState = (index) => evaluate(`(() => { const r = document.getElementById('channel-${index}');
    return [r.querySelector('.enable').checked, r.querySelector('.baudrate').value,
            r.classList.contains('refused'), r.title]; })()`);
  const expectedRows = JSON.stringify([
    [false, '100', true, 'Not applied: the enabled channels cannot change while recording'],
    [false, '125', false, ''],
  ]);
  for (const end = Date.now() + STEP_TIMEOUT_MS; ;) {
    const rows = JSON.stringify([await rowState(1), await rowState(2)]);
    if (rows === expectedRows) break;
    if (Date.now() > end) fail('rows 2 and 3 after the refusal: ' + rows);
    await sleep(100);
  }
  // The reason is in view, on the line of the button that was pressed.
  const placement = await evaluate(`(() => {
    const m = document.getElementById('message').getBoundingClientRect();
    const a = document.getElementById('apply').getBoundingClientRect();
    return { message: [m.top, m.bottom], apply: [a.top, a.bottom], viewport: innerHeight, scrolled: scrollY }; })()`);
  if (placement.message[1] > placement.viewport || placement.message[0] < 0 ||
      placement.message[0] >= placement.apply[1] || placement.message[1] <= placement.apply[0]) {
    fail('the refusal is not shown beside the Apply button in view: ' + JSON.stringify(placement));
  }
  await clickUntil('StopRecord to reach the device', () => evaluate("document.getElementById('stop').click()"),
    async () => (await control.ask('calls')).split(/[:,] ?/).includes('StopRecord'));
  await tab.statusIs('Idle');
  // Once the user edited channel 2, another client sets channel 6 (index 5) to 125 kbit/s and
  // enables channel 7 (index 6): the page no longer fills its table, yet its Apply keeps them.
  await evaluate(`(() => { const r = document.getElementById('channel-1');
    r.querySelector('.baudrate').value = '250';
    r.querySelector('.baudrate').dispatchEvent(new Event('change')); })()`);
  await control.ask('set 5 0 125');
  await control.ask('set 6 1 100');
  const config = await clickUntil('the new bit rate to reach the device', applyChannel2, async () => {
    const line = await control.ask('config');
    return line.split(' ')[2] === '1/250000/' + 0x1C01 ? line : false;
  });
  if (!config.startsWith('config: 1/500000/' + 0x1C00 + ' ')) fail('channel 0 changed: ' + config);
  const others = config.split(' ').slice(6, 8).map((channel) => channel.split('/').slice(0, 2).join('/'));
  if (JSON.stringify(others) !== JSON.stringify(['0/125000', '1/100000'])) {
    fail("the Apply undid another client's change to channels 6 and 7: " + config);
  }
  await waitFor('the page to report the change', async () => (await message()) === 'Apply configuration: done.');

  // The configuration cannot be read just before an Apply: nothing is sent, the page says so
  // and the user's edit of channel 4 (index 3) stays for another try.
  await evaluate(`(() => { const fetchNow = window.fetch; window.posted = 0;
    window.fetch = (path, options) => {
      if (String(path).includes('SetCANConfig')) window.posted++;
      // Only the read the Apply makes: the page shows this text while its action runs.
      const applying = document.getElementById('message').textContent === 'Apply configuration...';
      return applying && String(path).includes('GetCANConfig') ? Promise.reject(new TypeError('offline'))
                                                                : fetchNow(path, options); }; })()`);
  const unread = 'Apply configuration not sent: the channel configuration could not be read.';
  await clickUntil('the page to report that nothing was sent', () => evaluate(`(() => {
    const r = document.getElementById('channel-3');
    if (document.getElementById('message').textContent.endsWith('...')) return;
    r.querySelector('.enable').checked = true;
    r.querySelector('.enable').dispatchEvent(new Event('change'));
    document.getElementById('apply').click(); })()`), async () => (await message()) === unread);
  const unsent = await evaluate(`(() => { const r = document.getElementById('channel-3');
    return [window.posted, r.querySelector('.enable').checked]; })()`);
  if (JSON.stringify(unsent) !== JSON.stringify([0, true])) fail('after a failed read (posts, edit kept): ' + unsent);
  const untouched = await control.ask('config');
  if (untouched.split(' ')[4] !== '0/100000/' + 0x1449) fail('channel 4 changed without a read: ' + untouched);
  if (tab.errors.length) fail('the page threw: ' + tab.errors.join('; '));
  await control.quit();
}

// A channel with an exact timing of its own (83333 bit/s, shown as 83 kbit/s): enabling it from
// the page keeps that timing. Then the recorder goes away: an Apply sends nothing and the page
// keeps saying so, whatever the refreshes after it find. Once the recorder is back, what the
// failed refreshes said goes, the Apply's own message stays, and Refresh or Revert ends it.
async function customTimingScenario(cdp) {
  const control = await startServer('');
  const customTiming = '83333/' + 0x3A05;
  await control.ask('timing 4 83333 ' + 0x3A05);
  const tab = await openPage(cdp, '');
  const evaluate = tab.evaluate;
  await tab.load(control.origin + '/');
  await tab.statusIs('Idle');
  const message = () => evaluate("document.getElementById('message').textContent");
  // Every message the page shows, with the number of configuration reads that had failed by then.
  await evaluate(`(() => { const fetchNow = window.fetch; window.bodies = []; window.readFailures = 0;
    window.readAnswers = 0;
    window.fetch = (path, options) => {
      if (String(path).includes('SetCANConfig')) window.bodies.push(options.body);
      const answer = fetchNow(path, options);
      if (String(path).includes('GetCANConfig')) answer.then(() => window.readAnswers++, () => window.readFailures++);
      return answer; };
    window.shown = [];
    new MutationObserver(() => window.shown.push([document.getElementById('message').textContent,
                                                  window.readFailures]))
      .observe(document.getElementById('message'), { childList: true, characterData: true, subtree: true }); })()`);
  const toggleAndApply = (index) => evaluate(`(() => {
    if (document.getElementById('message').textContent.endsWith('...')) return;
    const box = document.querySelector('#channel-${index} .enable');
    box.checked = !box.checked;
    box.dispatchEvent(new Event('change'));
    document.getElementById('apply').click(); })()`);

  await clickUntil('the enable of channel 5 to reach the device', () => toggleAndApply(4), async () =>
    (await control.ask('config')).split(' ')[5].startsWith('1/'));
  const config = await control.ask('config');
  const bodies = await evaluate('window.bodies');
  const fields = bodies.length === 1 ? bodies[0].split('&') : [];
  if (config.split(' ')[5] !== '1/' + customTiming || !fields.includes('enable4=true') ||
      fields.some((field) => field.startsWith('baudrate4='))) {
    fail('enabling channel 5 changed its timing: ' + config + ' (sent: ' + JSON.stringify(bodies) + ')');
  }
  await waitFor('the page to report the change', async () => (await message()) === 'Apply configuration: done.');

  const unread = 'Apply configuration not sent: the channel configuration could not be read.';
  await evaluate(`(() => { const box = document.querySelector('#channel-5 .enable');
    box.checked = true;
    box.dispatchEvent(new Event('change')); })()`);
  await control.ask('down');
  const failures = await clickUntil('the page to report that nothing was sent',
    () => evaluate("document.getElementById('apply').click()"), () => evaluate(`(() => {
      const entry = window.shown.find((shown) => shown[0] === '${unread}');
      return entry && { failures: entry[1] }; })()`));
  const reported = Date.now();
  // A second has passed, and the refresh that follows the Apply and a periodic one have failed.
  await waitFor('two refreshes after the Apply', async () => Date.now() - reported >= 1000 &&
    (await evaluate('window.readFailures')) >= failures.failures + 2);
  await tab.statusIs('Unavailable');
  const later = await message();
  if (!later.startsWith(unread)) {
    fail('a second after the Apply the page says ' + JSON.stringify(later) + ', not that nothing was sent (shown: ' +
         JSON.stringify(await evaluate('window.shown.map((shown) => shown[0])')) + ')');
  }
  // Refresh is the user acting again: its own finding replaces the Apply's message.
  await evaluate("document.getElementById('refresh').click()");
  await waitFor('Refresh to replace the Apply\'s message',
    async () => (await message()) === 'The channel configuration could not be read.');

  // The recorder comes back (an appliance restarted with the page open): once two reads have
  // been answered, within two refresh periods, nothing says the configuration could not be read.
  const back = async () => {
    await control.ask('up');
    const answered = await evaluate('window.readAnswers');
    await waitFor('two configuration reads once the recorder is back',
      async () => (await evaluate('window.readAnswers')) >= answered + 2);
    await tab.statusIs('Idle');
  };
  await back();
  if ((await message()) !== '') fail('with the recorder back the page still says ' + JSON.stringify(await message()));

  // An Apply while the recorder is gone, and the recorder back: the Apply's own message stays
  // alone until the user acts; Refresh and Revert, whose reads now succeed, leave nothing older.
  for (const [button, index] of [['refresh', 6], ['revert', 7]]) {
    await control.ask('down');
    const seen = await evaluate('window.shown.length');
    await clickUntil('the page to report that nothing was sent before ' + button, () => toggleAndApply(index),
      () => evaluate(`window.shown.slice(${seen}).some((shown) => shown[0] === '${unread}')`));
    await back();
    if ((await message()) !== unread) {
      fail('with the recorder back the Apply\'s message became ' + JSON.stringify(await message()));
    }
    await evaluate(`document.getElementById('${button}').click()`);
    await waitFor(button + ' to leave no older message', async () => (await message()) === '');
  }
  if (tab.errors.length) fail('the page threw: ' + tab.errors.join('; '));
  await control.quit();
}

// With a password: the page loads without one, and its JSON paths work once the browser
// gives the password the service asked for.
async function passwordScenario(cdp) {
  const control = await startServer('s3cret');
  const tab = await openPage(cdp, 's3cret');
  await tab.load(control.origin + '/');
  await tab.statusIs('Idle');
  if (tab.authPrompts < 1) fail('the service never asked for the password');
  const calls = await control.ask('calls');
  if (!calls.includes('GetDeviceStatus')) fail('the status request did not reach the device: ' + calls);
  if (tab.errors.length) fail('the page threw: ' + tab.errors.join('; '));
  await control.quit();
}

async function main() {
  const cdp = startBrowser();
  await recordingScenario(cdp);
  await customTimingScenario(cdp);
  await passwordScenario(cdp);
  finished = true;
  const browserGone = new Promise((resolve) => browser.once('exit', resolve));
  await cdp.send('Browser.close').catch(() => {});
  await Promise.race([browserGone, sleep(5000)]);
  cleanUp();
  console.log('page test: loaded, status shown, start reached the device, bit rate applied, custom timing kept, "not sent" stays, gone once the recorder is back, password asked and given');
  console.log('1 passed, 0 failed');
  process.exit(0);
}

main().catch((error) => fail(error.stack || String(error)));
