// Quorvane installer wizard. Talks to the host only through the bridge the
// shell injects before this script: window.App.* (each call returns a Promise
// that rejects with the error text) and window.shell.on/off/quit.
//
// Written for the WebKit of macOS 10.13 (Safari 11): no optional chaining,
// no "??", no replaceChildren, no replaceAll.

'use strict';

var currentStep = 1;

var stepMap = {
  1: 'step-login',
  2: 'step-config',
  3: 'step-install',
  4: 'step-done'
};

// Login state: at most one Login call in flight.
var loginPending = false;

// Configuration state.
var allGroups = [];
var selectedGroupId = 0;
var selectedGroupName = '';
var selectedRole = '';
var groupNavStack = [{ id: 0, name: '' }];

var INSTALL_STATES = ['pending', 'running', 'success', 'error', 'warning'];

// ---------------------------------------------------------------- navigation

function goToStep(step) {
  var sections = document.querySelectorAll('.wizard-step');
  for (var i = 0; i < sections.length; i++) {
    sections[i].classList.remove('active');
  }
  var items = document.querySelectorAll('.step-item');
  for (var j = 0; j < items.length; j++) {
    var item = items[j];
    item.classList.remove('active');
    var n = parseInt(item.getAttribute('data-step'), 10);
    if (n < step) {
      item.classList.add('done');
    } else {
      item.classList.remove('done');
    }
  }
  var section = document.getElementById(stepMap[step]);
  if (section) {
    section.classList.add('active');
  }
  var current = document.querySelector('.step-item[data-step="' + parseInt(step, 10) + '"]');
  if (current) {
    current.classList.add('active');
  }
  currentStep = step;
}

// Safe for element content only (quotes are left alone), never for attributes.
function escapeHtml(text) {
  var holder = document.createElement('div');
  holder.textContent = text == null ? '' : String(text);
  return holder.innerHTML;
}

// Text of a rejected host call: the shell rejects with a plain string.
function rejectionText(reason) {
  if (reason && typeof reason === 'object' && reason.message) {
    return String(reason.message);
  }
  return String(reason);
}

function showElement(el, shown) {
  if (!el) return;
  if (shown) {
    el.classList.remove('hidden');
  } else {
    el.classList.add('hidden');
  }
}

document.addEventListener('keydown', function (event) {
  if (event.key !== 'Enter') return;
  if (currentStep === 1) {
    if (!loginPending) doLogin();
  } else if (currentStep === 2) {
    startInstall();
  }
});

// "Voltar" lives on step 2; Enter there may already have moved on to the
// installation before the focused button's own click arrives.
function goBackToLogin() {
  if (currentStep === 2) goToStep(1);
}

function closeInstaller() {
  window.shell.quit();
}

// -------------------------------------------------------------------- login

function setLoginBusy(busy) {
  var button = document.getElementById('btn-login');
  if (!button) return;
  button.disabled = busy;
  showElement(button.querySelector('.btn-text'), !busy);
  showElement(button.querySelector('.btn-loading'), busy);
}

function showLoginError(text) {
  var line = document.getElementById('login-error');
  if (!line) return;
  line.textContent = text;
  showElement(line, true);
}

function fieldValue(id) {
  var field = document.getElementById(id);
  return field ? field.value : '';
}

function doLogin() {
  if (loginPending) return;
  var user = fieldValue('login-user').trim();
  var pass = fieldValue('login-pass');
  var code = fieldValue('login-totp').trim();

  if (user === '' || pass === '') {
    showLoginError('Preencha usuário e senha');
    return;
  }

  showElement(document.getElementById('login-error'), false);
  loginPending = true;
  setLoginBusy(true);

  var call;
  try {
    call = Promise.resolve(window.App.Login(user, pass, code));
  } catch (e) {
    call = Promise.reject(e);
  }

  call.then(function (result) {
    loginPending = false;
    result = result || {};
    if (result.require_otp && code === '') {
      showElement(document.getElementById('totp-group'), true);
      var totp = document.getElementById('login-totp');
      if (totp) totp.focus();
      setLoginBusy(false);
      return;
    }
    if (!result.success) {
      showLoginError(result.error ? String(result.error) : 'Falha na autenticação');
      setLoginBusy(false);
      return;
    }
    goToStep(2);
    loadGroups();
    setLoginBusy(false);
  }, function (reason) {
    loginPending = false;
    showLoginError('Erro de conexão: ' + rejectionText(reason));
    setLoginBusy(false);
  });
}

// ------------------------------------------------------------ group browser

function setListLine(className, text) {
  var list = document.getElementById('group-list');
  if (!list) return;
  list.innerHTML = '';
  var line = document.createElement('div');
  line.className = className;
  line.textContent = text;
  list.appendChild(line);
}

// Each fetch is numbered so that a slow answer to an older login cannot
// overwrite the list of a newer one.
var groupsLoadSeq = 0;

function loadGroups() {
  var seq = ++groupsLoadSeq;
  setListLine('group-loading', 'Carregando grupos...');
  updateInstallBtn();

  var call;
  try {
    call = Promise.resolve(window.App.FetchGroups());
  } catch (e) {
    call = Promise.reject(e);
  }

  return call.then(function (groups) {
    if (seq !== groupsLoadSeq) return;
    allGroups = Array.isArray(groups) ? groups : [];
    // The list shows the root again, so the path shown above it does too.
    groupNavStack = [{ id: 0, name: '' }];
    renderBreadcrumb();
    renderGroupLevel(0);
  }, function () {
    if (seq !== groupsLoadSeq) return;
    setListLine('group-empty', 'Erro ao carregar grupos');
  });
}

function parentOf(group) {
  return group.parent_id == null ? 0 : group.parent_id;
}

function groupName(group) {
  return group.name == null ? '' : String(group.name);
}

function hasChildren(id) {
  for (var i = 0; i < allGroups.length; i++) {
    if (allGroups[i] && parentOf(allGroups[i]) === id) return true;
  }
  return false;
}

function makeGroupItem(nameHtml, markClass, markText, onClick) {
  var item = document.createElement('div');
  item.className = 'group-item';
  item.innerHTML = '<span class="group-item-name">' + nameHtml + '</span>' +
    '<span class="' + markClass + '">' + markText + '</span>';
  item.addEventListener('click', onClick);
  return item;
}

function renderGroupLevel(parentId) {
  var list = document.getElementById('group-list');
  if (!list) return;

  var children = [];
  for (var i = 0; i < allGroups.length; i++) {
    var g = allGroups[i];
    if (g && parentOf(g) === parentId) children.push({ group: g, order: i });
  }
  if (children.length === 0) {
    setListLine('group-empty', 'Nenhum subgrupo');
    return;
  }

  // Locale order (pt-BR in the product), ties kept in their original order.
  children.sort(function (a, b) {
    return groupName(a.group).localeCompare(groupName(b.group)) || (a.order - b.order);
  });

  list.innerHTML = '';
  children.forEach(function (child) {
    var id = child.group.id;
    var name = groupName(child.group);
    var item = hasChildren(id)
      ? makeGroupItem(escapeHtml(name), 'group-item-arrow', '▸', function () { navigateGroup(id, name); })
      : makeGroupItem(escapeHtml(name), 'group-item-select', 'Selecionar', function () { pickGroup(id, name); });
    list.appendChild(item);
  });

  if (parentId !== 0) {
    var level = groupNavStack[groupNavStack.length - 1];
    var levelItem = makeGroupItem('Selecionar "' + escapeHtml(level.name) + '"',
      'group-item-select', 'Confirmar', function () { pickGroup(level.id, level.name); });
    levelItem.style.background = '#f0f7ff';
    levelItem.querySelector('.group-item-name').style.color = '#1a73e8';
    list.insertBefore(levelItem, list.firstChild);
  }
}

function navigateGroup(id, name) {
  if (id === 0) {
    groupNavStack = [{ id: 0, name: '' }];
  } else {
    var found = -1;
    for (var i = 0; i < groupNavStack.length; i++) {
      if (groupNavStack[i].id === id) { found = i; break; }
    }
    if (found >= 0) {
      groupNavStack = groupNavStack.slice(0, found + 1);
    } else {
      groupNavStack.push({ id: id, name: name });
    }
  }
  renderBreadcrumb();
  renderGroupLevel(id);
}

function renderBreadcrumb() {
  var bar = document.getElementById('group-breadcrumb');
  if (!bar) return;
  bar.innerHTML = '';
  var last = groupNavStack.length - 1;
  groupNavStack.forEach(function (entry, i) {
    if (i > 0) {
      var sep = document.createElement('span');
      sep.className = 'crumb-sep';
      sep.textContent = '▸';
      bar.appendChild(sep);
    }
    var crumb = document.createElement('span');
    if (i === last && i > 0) {
      crumb.className = 'crumb crumb-current';
      crumb.textContent = entry.name;
    } else {
      crumb.className = i === 0 ? 'crumb crumb-root' : 'crumb';
      crumb.textContent = i === 0 ? 'Raiz' : entry.name;
      crumb.addEventListener('click', function () { navigateGroup(entry.id, entry.name); });
    }
    bar.appendChild(crumb);
  });
}

function pickGroup(id, name) {
  selectedGroupId = id;
  selectedGroupName = name;
  var strip = document.getElementById('group-selected');
  if (strip) {
    strip.classList.remove('empty');
    var label = strip.querySelector('.group-selected-label');
    if (label) label.textContent = 'Grupo: ' + name;
  }
  updateInstallBtn();
}

function clearGroup() {
  selectedGroupId = 0;
  selectedGroupName = '';
  var strip = document.getElementById('group-selected');
  if (strip) {
    strip.classList.add('empty');
    var label = strip.querySelector('.group-selected-label');
    if (label) label.textContent = 'Nenhum grupo selecionado';
  }
  groupNavStack = [{ id: 0, name: '' }];
  renderBreadcrumb();
  renderGroupLevel(0);
  updateInstallBtn();
}

function updateInstallBtn() {
  var button = document.getElementById('btn-install');
  if (!button) return;
  var alias = fieldValue('cfg-alias').trim();
  if (alias !== '' && selectedGroupId > 0) {
    button.disabled = false;
    button.removeAttribute('title');
  } else {
    button.disabled = true;
    button.title = 'Preencha o apelido e selecione a pasta (posto) antes de instalar';
  }
}

function selectRole(card, value) {
  var cards = document.querySelectorAll('.role-card');
  for (var i = 0; i < cards.length; i++) {
    cards[i].classList.remove('selected');
  }
  card.classList.add('selected');
  selectedRole = value;
}

// ------------------------------------------------------ install and summary

function startInstall() {
  if (currentStep !== 2) return;
  var alias = fieldValue('cfg-alias').trim();
  if (alias === '') {
    window.alert('O apelido da máquina é obrigatório!');
    return;
  }
  if (selectedGroupId === 0) {
    window.alert('Selecione a pasta (posto) onde esta máquina deve aparecer no catálogo!');
    return;
  }

  goToStep(3);
  var rows = document.querySelectorAll('.install-step');
  for (var i = 0; i < rows.length; i++) {
    rows[i].className = 'install-step pending';
    var msg = rows[i].querySelector('.install-step-msg');
    if (msg) msg.textContent = '';
  }

  window.shell.on('install:step', function (data) { updateInstallStep(data); });

  var call;
  try {
    call = Promise.resolve(window.App.StartInstall(alias, selectedGroupId, selectedGroupName, selectedRole));
  } catch (e) {
    call = Promise.reject(e);
  }

  return call.then(function (result) {
    window.shell.off('install:step');
    showSummary(result || {});
  }, function (reason) {
    window.shell.off('install:step');
    showSummary({
      success: false,
      rd_id: '',
      password: '',
      steps: [{ name: 'Erro geral', passed: false, detail: rejectionText(reason) }]
    });
  });
}

function updateInstallStep(data) {
  if (!data) return;
  var step = Number(data.step);
  var rows = document.querySelectorAll('.install-step');
  var row = null;
  for (var i = 0; i < rows.length; i++) {
    if (Number(rows[i].getAttribute('data-install-step')) === step) { row = rows[i]; break; }
  }
  if (!row) return;

  // Only a known state becomes a class: any other status text leaves the
  // row without a state (no glyph, no colours) instead of adding arbitrary
  // classes such as "hidden".
  var status = String(data.status == null ? '' : data.status);
  row.className = INSTALL_STATES.indexOf(status) >= 0 ? 'install-step ' + status : 'install-step';

  if (data.title) {
    row.querySelector('.install-step-title').textContent = String(data.title);
  }
  row.querySelector('.install-step-msg').textContent = data.message == null ? '' : String(data.message);

  for (var j = 0; j < rows.length; j++) {
    var n = Number(rows[j].getAttribute('data-install-step'));
    if (n >= 1 && n < step && rows[j].classList.contains('pending')) {
      rows[j].className = 'install-step success';
    }
  }
}

function showSummary(result) {
  goToStep(4);

  var title = document.getElementById('done-title');
  var subtitle = document.getElementById('done-subtitle');
  if (result.success) {
    if (title) { title.textContent = 'Instalação Concluída!'; title.style.color = '#16a34a'; }
    if (subtitle) subtitle.textContent = 'O RustDesk está pronto para uso nesta máquina';
  } else {
    if (title) { title.textContent = 'Instalação com Alertas'; title.style.color = '#d97706'; }
    if (subtitle) subtitle.textContent = 'Verifique os itens abaixo';
  }

  var rdid = document.getElementById('summary-rdid');
  if (rdid) rdid.textContent = result.rd_id ? String(result.rd_id) : '—';

  var logBox = document.getElementById('summary-log');
  if (result.log_path && !result.success) {
    var logPath = document.getElementById('summary-log-path');
    if (logPath) logPath.textContent = String(result.log_path);
    showElement(logBox, true);
  } else {
    showElement(logBox, false);
  }

  var checklist = document.getElementById('summary-checklist');
  if (!checklist) return;
  checklist.innerHTML = '';
  if (!Array.isArray(result.steps)) return;
  result.steps.forEach(function (item) {
    if (!item) return;
    var entry = document.createElement('div');
    entry.className = 'check-item ' + (item.passed ? 'passed' : 'failed');
    var html = '<span class="check-icon">' + (item.passed ? '✓' : '✗') + '</span>' +
      '<span class="check-name">' + escapeHtml(item.name) + '</span>';
    if (item.detail) {
      html += '<span class="check-detail">' + escapeHtml(item.detail) + '</span>';
    }
    entry.innerHTML = html;
    checklist.appendChild(entry);
  });
}

// -------------------------------------------------------- quit confirmation

// While an installation runs the shell does not quit at once: it sends
// "shell:confirm-quit" and quits only when the page answers with
// window.shell.quit({ confirmed: true }). Continuing is the default answer:
// it has the focus, and Escape gives it too.
function quitConfirmationShown() {
  var dialog = document.getElementById('quit-confirm');
  return !!dialog && !dialog.classList.contains('hidden');
}

function showQuitConfirmation() {
  var dialog = document.getElementById('quit-confirm');
  if (!dialog) return;
  showElement(dialog, true);
  var keep = document.getElementById('btn-keep-installing');
  if (keep) keep.focus();
}

function answerQuitConfirmation(quit) {
  showElement(document.getElementById('quit-confirm'), false);
  if (quit) window.shell.quit({ confirmed: true });
}

// The page behind stays out of reach: Tab moves between the two answers.
document.addEventListener('keydown', function (event) {
  if (!quitConfirmationShown()) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    answerQuitConfirmation(false);
  } else if (event.key === 'Tab') {
    event.preventDefault();
    var keep = document.getElementById('btn-keep-installing');
    var quit = document.getElementById('btn-quit-anyway');
    var next = document.activeElement === keep ? quit : keep;
    if (next) next.focus();
  }
});

if (window.shell) window.shell.on('shell:confirm-quit', showQuitConfirmation);

// ----------------------------------------------------------------- start-up

function onPageLoaded() {
  try {
    Promise.resolve(window.App.GetVersion()).then(function (version) {
      var label = document.getElementById('app-version');
      if (label) label.textContent = 'v' + version;
    }, function () { /* the label keeps "v—" */ });
  } catch (e) {
    // No bridge: the label keeps "v—".
  }
  var user = document.getElementById('login-user');
  if (user) user.focus();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', onPageLoaded);
} else {
  onPageLoaded();
}
