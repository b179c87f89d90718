// The recorder's web page: shows the device status and the CAN channel configuration through
// the JSON paths of the recorder's HTTP service, changes bit rates and enables, and starts and
// stops a recording. Every JSON value arrives as a quoted decimal number.
(function () {
  'use strict';

  var CHANNELS = 8;
  var STATUS_PERIOD_MS = 2000;
  var RATES = [1000, 800, 500, 250, 125, 100, 50, 20, 10, 5];  // kbit/s offered in the list

  var edited = false;  // the user changed the table since it was last filled
  var busy = false;
  // Each row's values as the table was last filled from the device: a field that differs from
  // them at an apply is one the user edited; an apply sends every other field as the device has
  // it then, so a change another client made meanwhile stays.
  var filled = [];
  // The last refused apply: its reason and the values it sent for each row the user edited.
  // The table goes back to the device's values, and each of those rows the refusal undid is
  // marked with the reason until the user edits the table again. A row the user left alone is
  // no refusal of the user's.
  var refusal = null;

  // The message of the user's last action (Start, Stop, Apply): it stays until the user acts
  // again, so a refresh that fails just after it cannot hide what the action did.
  var actionMessage = null;

  function $(id) { return document.getElementById(id); }

  // `near`: the row of buttons the user just pressed one of; the message is an action's and is
  // shown at its end, where the user is looking. A refresh's message (no `near`) stays where the
  // message was and is added to the action's, unless that already says it.
  function showMessage(text, isError, near) {
    var message = $('message');
    if (near) {
      if (message.parentNode !== near) near.appendChild(message);
      actionMessage = { text: text, isError: isError };
    } else if (actionMessage) {
      var said = actionMessage.text.toLowerCase().indexOf(text.toLowerCase()) >= 0;
      text = said ? actionMessage.text : actionMessage.text + ' ' + text;
      isError = isError || actionMessage.isError;
    }
    message.textContent = text;
    message.className = isError ? 'error' : '';
  }

  // The JSON answer of a path, or null on failure; never throws.
  function request(path, body) {
    var options = { cache: 'no-store', credentials: 'same-origin' };
    if (body !== undefined) {
      options.method = 'POST';
      options.headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
      options.body = body;
    }
    return fetch(path, options).then(function (response) {
      return response.text().then(function (text) {
        if (!text) return { status: '0', error: 'no answer (HTTP ' + response.status + ')' };
        try {
          return JSON.parse(text);
        } catch (e) {
          return { status: '0', error: 'unreadable answer' };
        }
      });
    }).catch(function () {
      return null;
    });
  }

  function statusName(word) {
    if (word & 0x8) return 'stopping';
    if (word & 0x4) return 'recording';
    if (word & 0x2) return 'idle';
    return 'unavailable';
  }

  var STATUS_TEXT = { idle: 'Idle', recording: 'Recording', stopping: 'Stopping', unavailable: 'Unavailable' };

  function showStatus(answer) {
    var span = $('device-status');
    var name = 'unavailable';
    var word = 0;
    if (answer && answer.status === '1') {
      word = parseInt(answer.device_status, 10) || 0;
      name = statusName(word);
    }
    span.textContent = STATUS_TEXT[name];
    span.className = 'status ' + name;
    $('device-word').textContent = answer ? '(0x' + word.toString(16) + ')' : '(no connection)';
    $('start').disabled = name !== 'idle';
    $('stop').disabled = name !== 'recording';
  }

  function refreshStatus() {
    return request('/PELMAR/GetDeviceStatus').then(showStatus);
  }

  function hex4(value) {
    var text = (value & 0xFFFF).toString(16).toUpperCase();
    while (text.length < 4) text = '0' + text;
    return '0x' + text;
  }

  function buildRows() {
    var body = $('channel-rows');
    for (var i = 0; i < CHANNELS; i++) {
      var row = document.createElement('tr');
      row.id = 'channel-' + i;
      row.innerHTML =
        '<td>CAN ' + (i + 1) + '</td>' +
        '<td><input type="checkbox" class="enable" aria-label="enable channel ' + (i + 1) + '"></td>' +
        '<td><select class="baudrate" aria-label="bit rate of channel ' + (i + 1) + '"></select></td>' +
        '<td class="btr"></td><td class="number frames"></td><td class="number errors"></td>';
      var select = row.querySelector('.baudrate');
      RATES.forEach(function (rate) {
        var option = document.createElement('option');
        option.value = String(rate);
        option.textContent = String(rate);
        select.appendChild(option);
      });
      row.querySelector('.enable').addEventListener('change', markEdited);
      select.addEventListener('change', markEdited);
      body.appendChild(row);
    }
  }

  function markEdited() {
    edited = true;
    refusal = null;
    markRefused();
  }

  function rowValues(row) {
    return { enable: row.querySelector('.enable').checked, rate: row.querySelector('.baudrate').value };
  }

  function sameRow(a, b) { return a.enable === b.enable && a.rate === b.rate; }

  function markRefused() {
    for (var i = 0; i < CHANNELS; i++) {
      var row = $('channel-' + i);
      if (!row) continue;
      var sent = refusal && refusal.sent[i];
      var now = rowValues(row);
      var undone = !!sent && !sameRow(sent, now);
      row.classList.toggle('refused', undone);
      row.title = undone ? 'Not applied: ' + refusal.reason : '';
    }
  }

  // Makes sure the list of a row offers `rate` (a rate set elsewhere may not be in it).
  function selectRate(select, rate) {
    var value = String(rate);
    var found = false;
    for (var k = 0; k < select.options.length; k++) found = found || select.options[k].value === value;
    if (!found && rate > 0) {
      var option = document.createElement('option');
      option.value = value;
      option.textContent = value;
      select.appendChild(option);
    }
    select.value = found || rate > 0 ? value : '';
  }

  function showConfig(answer, fillFields) {
    if (!answer || answer.status !== '1' || !answer.can) {
      showMessage('The channel configuration could not be read.', true);
      return false;
    }
    // Read: what failed reads added goes, and the last action's message stays alone.
    if ($('message').textContent !== (actionMessage ? actionMessage.text : '')) showMessage('', false);
    answer.can.forEach(function (channel, i) {
      var row = $('channel-' + i);
      if (!row) return;
      if (fillFields) {
        row.querySelector('.enable').checked = channel.enable === '1';
        selectRate(row.querySelector('.baudrate'), parseInt(channel.baudrate, 10) || 0);
        filled[i] = rowValues(row);
      }
      row.querySelector('.btr').textContent = hex4(parseInt(channel.sja_btr, 10) || 0);
      row.querySelector('.frames').textContent = channel.frame_count;
      row.querySelector('.errors').textContent = channel.error_frame_count;
    });
    if (fillFields) markRefused();
    return true;
  }

  // The table is filled from the answer when `force`, or when the user has not edited it by the
  // time the answer comes (an edit made while the request was on its way stays).
  function refreshConfig(force) {
    return request('/PELMAR/GetCANConfig').then(function (answer) {
      var fill = force || !edited;
      if (showConfig(answer, fill) && fill) edited = false;
    });
  }

  // What an apply asks of each row, from `answer`, the device's configuration read just before:
  // the fields the user changed since the table was filled, the device's values for the rest.
  // `rateEdited`: the rate is sent only then; the device keeps the rate of a channel sent
  // without one as it is (a rate shown in whole kbit/s may not be its exact rate).
  function wantedRows(answer) {
    var rows = [];
    for (var i = 0; i < CHANNELS; i++) {
      var now = rowValues($('channel-' + i));
      var before = filled[i];
      var channel = answer.can[i];
      var rate = parseInt(channel.baudrate, 10) || 0;
      var enableEdited = !before || before.enable !== now.enable;
      var rateEdited = !before || before.rate !== now.rate;
      rows.push({
        values: {
          enable: enableEdited ? now.enable : channel.enable === '1',
          rate: rateEdited ? now.rate : rate > 0 ? String(rate) : '',
        },
        rateEdited: rateEdited,
        edited: enableEdited || rateEdited,
      });
    }
    return rows;
  }

  function formBody(rows) {
    var pieces = [];
    rows.forEach(function (row, i) {
      pieces.push('enable' + i + '=' + (row.values.enable ? 'true' : 'false'));
      if (row.rateEdited && /^[0-9]+$/.test(row.values.rate)) pieces.push('baudrate' + i + '=' + row.values.rate);
    });
    return pieces.join('&');
  }

  // `button`: the button that started the action; its answer is shown beside it.
  function runAction(label, button, promise) {
    if (busy) return;
    busy = true;
    var near = $(button).parentNode;
    showMessage(label + '...', false, near);
    promise().then(function (answer) {
      if (answer && answer.status === '1') {
        showMessage(label + ': done.', false, near);
      } else if (answer && answer.notSent) {
        showMessage(label + ' not sent: ' + answer.notSent + '.', true, near);
      } else {
        showMessage(label + ' refused' + (answer && answer.error ? ': ' + answer.error : '.'), true, near);
      }
    }).then(function () {
      return Promise.all([refreshStatus(), refreshConfig(false)]);
    }).then(function () {
      busy = false;
    });
  }

  function start() {
    runAction('Start recording', 'start', function () { return request('/PELMAR/StartRecord'); });
  }

  function stop() {
    runAction('Stop recording', 'stop', function () { return request('/PELMAR/StopRecord'); });
  }

  function apply() {
    runAction('Apply configuration', 'apply', function () {
      return request('/PELMAR/GetCANConfig').then(function (current) {
        if (!current || current.status !== '1' || !current.can || current.can.length !== CHANNELS) {
          // Without the device's values the rows the user left alone cannot be sent as they
          // are: nothing is sent, and the edit stays for another try.
          return { status: '0', notSent: 'the channel configuration could not be read' };
        }
        return sendRows(wantedRows(current));
      });
    });
  }

  function sendRows(rows) {
    var sent = rows.map(function (row) { return row.edited ? row.values : null; });
    return request('/PELMAR/SetCANConfig', formBody(rows)).then(function (answer) {
      if (answer && answer.status === '1') {
        edited = false;
        refusal = null;
      } else if (answer) {
        // The device answered and kept its configuration: show that, not the refused edit.
        // Without an answer nothing is known, and the edit stays for another try.
        edited = false;
        refusal = { reason: answer.error || 'refused by the device', sent: sent };
      }
      return answer;
    });
  }

  function refreshAll(force) {
    return Promise.all([refreshStatus(), refreshConfig(force)]);
  }

  function init() {
    buildRows();
    $('start').addEventListener('click', start);
    $('stop').addEventListener('click', stop);
    $('apply').addEventListener('click', apply);
    // Revert and Refresh are the user's acts too: what they find replaces the last action's
    // message (a read that succeeds leaves none).
    $('revert').addEventListener('click', function () {
      actionMessage = null;
      refreshConfig(true);
    });
    $('refresh').addEventListener('click', function () {
      actionMessage = null;
      refreshAll(false);
    });
    refreshAll(true).then(function () {
      document.body.setAttribute('data-loaded', 'true');
    });
    setInterval(function () {
      if (!busy) refreshAll(false);
    }, STATUS_PERIOD_MS);
  }

  document.addEventListener('DOMContentLoaded', init);
})();
