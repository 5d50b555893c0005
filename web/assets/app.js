// The Talvor page: scans with live progress, items by group, repairs after a
// dry run, the report and the repair log. Every text from the engine is set
// as text, never as markup.
'use strict';

const $ = (id) => document.getElementById(id);

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

async function getJson(path) {
  const response = await fetch(path, { credentials: 'same-origin' });
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

async function postJson(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body || {}),
  });
  const answer = await response.json();
  return { status: response.status, ok: response.ok, body: answer };
}

function setStatus(text) { $('status').textContent = text; }

// ---- views
function showView(name) {
  for (const tab of document.querySelectorAll('.tab')) tab.classList.toggle('active', tab.dataset.view === name);
  for (const view of document.querySelectorAll('.view')) view.hidden = view.id !== 'view-' + name;
  if (name === 'log') loadLog();
}

// ---- state, profiles and warnings
async function loadState() {
  const state = await getJson('/api/state');
  $('machine').textContent = state.machine;
  const chooser = $('profile');
  if (state.profiles.length > 0 && chooser.options.length === 0) {
    for (const profile of state.profiles) chooser.append(new Option(profile, profile, false, profile === state.profile));
    $('profile-chooser').hidden = false;
  }
  const warnings = $('warnings');
  warnings.replaceChildren();
  for (const line of state.warnings) warnings.append(element('div', 'warning', line));
  warnings.hidden = state.warnings.length === 0;
  return state;
}

// ---- progress from the server's event stream
let awaitedScan = 0;  // the number of the scan this page started and waits for
function onProgress(progress) {
  $('progress').hidden = !progress.running;
  $('progress-bar').value = progress.position;
  $('progress-text').textContent = progress.stopping ? 'Stopping after this stage ...' : progress.text;
  $('stop').disabled = !progress.running || progress.job !== 'scan';
  $('scan').disabled = progress.running;
  const last = progress.last || {};
  if (!awaitedScan || progress.running || last.job !== 'scan' || last.number < awaitedScan) return;
  awaitedScan = 0;
  // The status says the scan ended once the list shows its items.
  Promise.all([loadItems(), loadState()]).then(() => {
    if (!last.ok) setStatus('Scan failed: ' + last.error);
    else setStatus((last.stopped ? 'Scan stopped: ' : 'Scan finished: ') + last.count + ' item(s).');
  });
}

function listenToProgress() {
  const events = new EventSource('/api/events');
  events.addEventListener('progress', (event) => onProgress(JSON.parse(event.data)));
}

// ---- items
const ticked = new Map();  // ref -> ticked, kept across refreshes of the list

function itemLabel(item) {
  return item.groupCode + ' ' + item.name + (item.data ? ' = ' + item.data : '');
}

function renderItem(item) {
  const box = element('details', 'item');
  box.dataset.ref = item.ref;
  const summary = element('summary');
  const tick = element('input');
  tick.type = 'checkbox';
  tick.className = 'tick';
  tick.checked = ticked.has(item.ref) ? ticked.get(item.ref) : item.ticked !== 0;
  ticked.set(item.ref, tick.checked);
  tick.addEventListener('click', (event) => event.stopPropagation());
  tick.addEventListener('change', () => { ticked.set(item.ref, tick.checked); updateRepairButton(); });
  summary.append(tick, ' ', element('span', 'level level-' + item.level, item.level + ' ' + item.levelName), ' ',
                 element('span', 'name', item.name));
  if (item.data) summary.append(' = ', element('span', 'data', item.data));
  summary.append(' ', element('span', 'ref', item.ref));
  box.append(summary);
  const advice = (item.details && item.details[14]) || item.description;
  if (advice) box.append(element('div', 'advice', advice));
  if (item.repairMethod) box.append(element('div', 'advice', 'Repair: ' + item.repairMethod));
  const lines = (item.details || []).filter((line, index) => line && index !== 14);
  const facts = ['filePath', 'company', 'version', 'md5', 'fileModified', 'keyLastWrite']
    .filter((name) => item[name] !== undefined && item[name] !== '').map((name) => name + ': ' + item[name]);
  box.append(element('div', 'details', lines.concat(facts).join('\n')));
  const actions = element('div', 'item-actions');
  for (const action of ['disable', 'enable', 'delete']) {
    const button = element('button', 'action-' + action, action[0].toUpperCase() + action.slice(1));
    button.type = 'button';
    button.addEventListener('click', () => askRepair(action, [item.ref]));
    actions.append(button);
  }
  box.append(actions);
  return box;
}

async function loadItems() {
  const answer = await getJson('/api/items');
  const groups = $('groups');
  groups.replaceChildren();
  for (const group of answer.groups) {
    const section = element('section', 'group');
    section.dataset.group = group.code;
    const title = element('h2', null, group.code);
    title.append(element('span', 'description', group.description));
    section.append(title);
    for (const item of group.items) section.append(renderItem(item));
    groups.append(section);
  }
  if (answer.scanned && answer.count === 0) groups.append(element('p', null, 'No items found.'));
  updateRepairButton();
}

function tickedRefs() {
  return Array.from(document.querySelectorAll('.item'))
    .filter((box) => box.querySelector('.tick').checked).map((box) => box.dataset.ref);
}

function updateRepairButton() { $('repair-ticked').disabled = tickedRefs().length === 0; }

// ---- repairs: the dry run first, then the repair after confirmation
let pending = null;

async function askRepair(action, refs) {
  setStatus('Checking what the ' + action + ' would change ...');
  const answer = await postJson('/api/repair', { action, refs, dryRun: true });
  if (answer.status === 409) { setStatus(answer.body.error); return; }
  const rows = $('confirm-changes').tBodies[0];
  rows.replaceChildren();
  $('confirm-error').textContent = answer.ok ? '' : answer.body.error;
  for (const change of answer.body.changes || []) {
    const row = element('tr');
    row.append(element('td', null, change.action), element('td', null, itemLabel(change)),
               element('td', null, change.key + (change.value ? ' [' + change.value + ']' : '')),
               element('td', null, change.filePath), element('td', null, change.repairMethod));
    rows.append(row);
  }
  $('confirm-title').textContent = 'Confirm: ' + action + ' ' + refs.length + ' item(s)';
  $('confirm-ok').disabled = !answer.ok;
  pending = answer.ok ? { action, refs } : null;
  setStatus('');
  $('confirm').showModal();
}

async function confirmRepair() {
  $('confirm').close();
  if (!pending) return;
  const { action, refs } = pending;
  pending = null;
  setStatus('Repairing ...');
  const answer = await postJson('/api/repair', { action, refs });
  const results = $('results');
  results.replaceChildren();
  if (answer.body.error) results.append(element('div', 'failed', answer.body.error));
  for (const change of answer.body.changes || []) {
    const line = element('div', change.status === 'done' ? 'done' : 'failed', change.status + ': ' + change.action + ' ' + itemLabel(change));
    line.dataset.ref = change.ref;
    results.append(line);
  }
  results.hidden = false;
  for (const ref of refs) ticked.delete(ref);
  await loadItems();
  await loadState();
  setStatus(answer.ok ? 'Repair finished; the list shows a new scan.' : 'The repair did not finish.');
}

// ---- scan
async function startScan(event) {
  event.preventDefault();
  const shortcuts = $('browser-shortcuts').checked;
  // The browser-shortcut scan is one of its own: it takes no modules.
  const modules = shortcuts ? []
    : Array.from(document.querySelectorAll('input[name=module]:checked')).map((box) => box.value);
  if (!shortcuts && modules.length === 0) { setStatus('Choose at least one module.'); return; }
  const body = { modules, listDisabled: $('list-disabled').checked,
                 extraBrowserScans: $('extra-browser-scans').checked, browserShortcuts: shortcuts };
  if (!$('profile-chooser').hidden) body.profile = $('profile').value;
  $('results').hidden = true;
  const answer = await postJson('/api/scan', body);
  if (!answer.ok) { setStatus(answer.body.error); return; }
  setStatus('Scanning ...');
  awaitedScan = answer.body.number;
}

// ---- report and log
async function makeReport() {
  $('report-status').textContent = 'Scanning for the report ...';
  const answer = await postJson('/api/report', {});
  if (!answer.ok) { $('report-status').textContent = answer.body.error; return; }
  $('report-text').textContent = answer.body.text;
  $('report-status').textContent = 'Report made.';
  for (const id of ['download-utf8', 'download-gbk', 'copy-report']) $(id).hidden = false;
}

async function copyReport() {
  try {
    await navigator.clipboard.writeText($('report-text').textContent);
    $('report-status').textContent = 'Copied to the clipboard.';
  } catch (error) {
    $('report-status').textContent = 'Could not copy: ' + error.message;
  }
}

async function loadAutoruns() {
  const response = await fetch('/api/autoruns', { credentials: 'same-origin' });
  const answer = await response.json();
  const rows = $('autoruns').tBodies[0];
  rows.replaceChildren();
  if (!response.ok) { $('autoruns-status').textContent = answer.error; return; }
  for (const item of answer.items) {
    const row = element('tr');
    row.append(element('td', 'level level-' + item.level, item.level + ' ' + item.levelName),
               element('td', null, item.groupCode), element('td', null, item.name), element('td', null, item.data),
               element('td', null, (item.root ? item.root + '\\' : '') + item.keyPath));
    rows.append(row);
  }
  $('autoruns-status').textContent = answer.items.length + ' entry(ies) in the other autorun locations.';
}

// The columns of each listing: a heading and how a record gives its cell.
const endpoint = (address, port) => address + ':' + port;
const LISTING_COLUMNS = {
  services: [['Level', r => r.level + ' ' + r.levelName], ['Name', r => r.name], ['State', r => r.text4],
             ['Start', r => ['boot', 'system', 'auto', 'demand', 'disabled'][r.number1] || '?'],
             ['PID', r => r.number2], ['File', r => r.filePath]],
  processes: [['PID', r => r.number2], ['Level', r => r.level + ' ' + r.levelName], ['Name', r => r.name],
              ['File', r => r.filePath], ['Command line', r => r.value]],
  modules: [['PID', r => r.processId], ['Process', r => r.processFile], ['Module', r => r.path],
            ['Company', r => r.company], ['Description', r => r.description]],
  drivers: [['Name', r => r.name], ['State', r => r.stateText], ['File', r => r.path],
            ['Description', r => r.description]],
  connections: [['Protocol', r => (r.protocol ? 'UDP' : 'TCP')], ['Local', r => endpoint(r.localAddress, r.localPort)],
                ['Remote', r => endpoint(r.remoteAddress, r.remotePort)], ['State', r => r.state],
                ['PID', r => r.processId], ['File', r => r.path], ['Level', r => r.level]],
};

async function loadListing() {
  const name = $('listing-name').value;
  const response = await fetch('/api/listing?name=' + encodeURIComponent(name), { credentials: 'same-origin' });
  const answer = await response.json();
  const table = $('listing');
  const columns = LISTING_COLUMNS[name];
  const head = element('tr');
  for (const [heading] of columns) head.append(element('th', null, heading));
  table.tHead.replaceChildren(head);
  table.tBodies[0].replaceChildren();
  if (!response.ok) { $('listing-status').textContent = answer.error; return; }
  for (const record of answer.records) {
    const row = element('tr');
    for (const [, cell] of columns) {
      const value = cell(record);
      row.append(element('td', null, value === undefined || value === null ? '' : String(value)));
    }
    table.tBodies[0].append(row);
  }
  $('listing-status').textContent = answer.records.length + ' record(s).';
}

async function loadLog() {
  const log = await getJson('/api/log');
  $('log-status').textContent = log.exists ? log.path : 'No repairs logged yet (' + log.path + ' does not exist).';
  $('log-text').textContent = log.text;
}

document.addEventListener('DOMContentLoaded', () => {
  for (const tab of document.querySelectorAll('.tab')) tab.addEventListener('click', () => showView(tab.dataset.view));
  $('scan-form').addEventListener('submit', startScan);
  $('stop').addEventListener('click', () => postJson('/api/stop', {}));
  $('repair-ticked').addEventListener('click', () => askRepair('fix', tickedRefs()));
  $('confirm-ok').addEventListener('click', confirmRepair);
  $('confirm-cancel').addEventListener('click', () => { pending = null; $('confirm').close(); });
  $('make-report').addEventListener('click', makeReport);
  $('copy-report').addEventListener('click', copyReport);
  $('refresh-log').addEventListener('click', loadLog);
  $('refresh-autoruns').addEventListener('click', loadAutoruns);
  $('refresh-listing').addEventListener('click', loadListing);
  loadState().then(loadItems);
  listenToProgress();
});
