// Quorvane installer wizard. Talks to the host only through the bridge the
// shell injects before this script: window.App.* (each call returns a Promise
// that rejects with the error text) and window.shell.on/off/quit. steps.js,
// loaded first, names the installation's steps and their progress event
// (window.QuorvaneSteps), as the host knows them too; groups.js (the group
// browser) and group-search.js (its search), loaded before this one, give
// the configuration step its group list.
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

// Configuration state (the group picked is groups.js's).
var selectedRole = '';

var INSTALL_STATES = ['pending', 'running', 'success', 'error', 'warning'];
var INSTALL_STEPS = window.QuorvaneSteps;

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
  var appearing = currentStep !== step;
  currentStep = step;
  showSystemNotice();
  if (appearing && !quitConfirmationShown()) focusStepStart(step);
}

// Where the focus goes when a step appears: its first control, or on the
// installation and the summary, whose first controls come later (if at
// all), its heading, which a screen reader then reads.
var STEP_FOCUS = { 1: 'login-user', 2: 'cfg-alias', 3: 'install-title', 4: 'done-title' };

function focusStepStart(step) {
  var target = document.getElementById(STEP_FOCUS[step]);
  if (target) target.focus();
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
  if (event.key !== 'Enter' || event.defaultPrevented) return;
  // Enter in the group search only ends the typing; it starts nothing. On a
  // button, a group row, a crumb or a role card it does what that control
  // does, and nothing more.
  if (event.target && event.target.id === 'group-search') return;
  if (enterHasItsOwnControl(event.target)) return;
  if (currentStep === 1) {
    if (!loginPending) doLogin();
  } else if (currentStep === 2) {
    startInstall();
  } else if (currentStep === 4 && event.target &&
             (event.target.id === 'relogin-pass' || event.target.id === 'relogin-totp')) {
    // The summary's sign-in again, as the login step's fields do.
    reloginAndRetry();
  }
});

function enterHasItsOwnControl(target) {
  if (!target || !target.closest) return false;
  return target.tagName === 'BUTTON' || !!target.closest('.group-list, .role-cards');
}

// The focus ring is drawn while the keyboard moves the focus, never after a
// click (style.css: .keyboard-focus). The WebKit of macOS 10.13 knows no
// :focus-visible, which would tell the two apart by itself.
function showFocusRing(shown) {
  document.documentElement.classList.toggle('keyboard-focus', shown);
}
document.addEventListener('keydown', function (event) {
  if (['Shift', 'Control', 'Alt', 'Meta'].indexOf(event.key) < 0) showFocusRing(true);
}, true);
document.addEventListener('mousedown', function () { showFocusRing(false); }, true);

// Only from step 2, where the button lives.
function goBackToLogin() {
  if (currentStep === 2) goToStep(1);
}

function closeInstaller() {
  window.shell.quit();
}

// A call to the host as a promise: a host that throws (or no host at all)
// rejects, as one that refuses does.
function callHost(operation) {
  try {
    return Promise.resolve(operation());
  } catch (e) {
    return Promise.reject(e);
  }
}

// -------------------------------------------------------------------- login

// A button with a text and a spinner: disabled and spinning while busy.
function setButtonBusy(button, busy) {
  if (!button) return;
  button.disabled = busy;
  showElement(button.querySelector('.btn-text'), !busy);
  showElement(button.querySelector('.btn-loading'), busy);
}

function setLoginBusy(busy) {
  setButtonBusy(document.getElementById('btn-login'), busy);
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

  var call = callHost(function () { return window.App.Login(user, pass, code); });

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

// ------------------------------------------------------------ configuration

function updateInstallBtn() {
  var button = document.getElementById('btn-install');
  if (!button) return;
  var alias = fieldValue('cfg-alias').trim();
  if (unsupportedMessage !== '') {
    button.disabled = true;
    button.title = unsupportedMessage;
  } else if (alias !== '' && selectedGroupId > 0) {
    button.disabled = false;
    button.removeAttribute('title');
  } else {
    button.disabled = true;
    button.title = 'Preencha o apelido e selecione a pasta (posto) antes de instalar';
  }
}

// The role cards are one group of choices (a radiogroup): the chosen card
// says so, and it is the one Tab reaches (the first while none is chosen).
function selectRole(card, value) {
  var cards = document.querySelectorAll('.role-card');
  for (var i = 0; i < cards.length; i++) {
    cards[i].classList.remove('selected');
    cards[i].setAttribute('aria-checked', 'false');
    cards[i].tabIndex = -1;
  }
  card.classList.add('selected');
  card.setAttribute('aria-checked', 'true');
  card.tabIndex = 0;
  selectedRole = value;
}

// The arrow keys choose the next or previous card, round the ends, as in
// any group of radio buttons; Space and Enter choose the focused one.
function roleCardsKeydown(event) {
  var card = event.target && event.target.closest ? event.target.closest('.role-card') : null;
  if (!card) return;
  var cards = Array.prototype.slice.call(document.querySelectorAll('.role-card'));
  var index = cards.indexOf(card);
  var step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
  if (step) {
    card = cards[(index + step + cards.length) % cards.length];
  } else if (event.key !== ' ' && event.key !== 'Enter') {
    return;
  }
  event.preventDefault();
  selectRole(card, card.getAttribute('data-role'));
  card.focus();
}

// ------------------------------------------------------ install and summary

function startInstall() {
  // Enter reaches here without the button: a Mac too old installs nothing.
  if (currentStep !== 2 || unsupportedMessage !== '') return;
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
  for (var i = 0; i < rows.length; i++) setInstallRow(rows[i], 'pending', '');

  window.shell.on(INSTALL_STEPS.event, function (data) { updateInstallStep(data); });

  var call = callHost(function () {
    return window.App.StartInstall(alias, selectedGroupId, selectedGroupName, selectedRole);
  });

  return call.then(function (result) {
    window.shell.off(INSTALL_STEPS.event);
    showSummary(result || {});
  }, function (reason) {
    window.shell.off(INSTALL_STEPS.event);
    showSummary({
      success: false,
      rd_id: '',
      password: '',
      steps: [{ name: 'Erro geral', passed: false, detail: rejectionText(reason) }]
    });
  });
}

// One row per step, numbered from 1, each with its glyph for every state
// (style.css shows the one of the row's state) and its title.
function buildInstallSteps() {
  var list = document.getElementById('install-steps');
  if (!list) return;
  var make = function (tag, className, text) {
    var element = document.createElement(tag);
    element.className = className;
    if (text) element.textContent = text;
    return element;
  };
  var glyphs = [['icon-pending', '○'], ['icon-running spinner', '◌'], ['icon-success', '✓'],
    ['icon-error', '✗'], ['icon-warning', '!']];
  INSTALL_STEPS.titles.forEach(function (title, index) {
    var row = make('div', 'install-step pending');
    row.setAttribute('data-install-step', String(index + 1));
    // The rows are a polite live region (index.html): a row that changes is
    // read whole, its state in words, as the glyph is not read.
    row.setAttribute('aria-atomic', 'true');
    var icon = make('div', 'install-step-icon');
    icon.setAttribute('aria-hidden', 'true');
    glyphs.forEach(function (glyph) { icon.appendChild(make('span', glyph[0], glyph[1])); });
    var info = make('div', 'install-step-info');
    info.appendChild(make('div', 'install-step-title', title));
    info.appendChild(make('span', 'install-step-state visually-hidden', INSTALL_STATE_WORDS.pending));
    info.appendChild(make('div', 'install-step-msg'));
    row.appendChild(icon);
    row.appendChild(info);
    list.appendChild(row);
  });
}

var INSTALL_STATE_WORDS = { pending: 'pendente', running: 'em andamento', success: 'concluído', error: 'falhou',
  warning: 'com alerta' };

// Only what changed is written, so that a screen reader reads each new state
// of a row once, not again for an event that repeats it.
function setInstallRow(row, status, message, title) {
  var known = INSTALL_STATES.indexOf(status) >= 0;
  var className = known ? 'install-step ' + status : 'install-step';
  if (row.className !== className) row.className = className;
  var setText = function (selector, text) {
    var part = row.querySelector(selector);
    if (part && part.textContent !== text) part.textContent = text;
  };
  setText('.install-step-state', known ? INSTALL_STATE_WORDS[status] : '');
  setText('.install-step-msg', message);
  if (title) setText('.install-step-title', title);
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
  setInstallRow(row, status, data.message == null ? '' : String(data.message), data.title ? String(data.title) : '');

  for (var j = 0; j < rows.length; j++) {
    var n = Number(rows[j].getAttribute('data-install-step'));
    if (n >= 1 && n < step && rows[j].classList.contains('pending')) {
      setInstallRow(rows[j], 'success', rows[j].querySelector('.install-step-msg').textContent);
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
  showLogStatus('');

  showRetryOffer(result);
  showPrivacyPermissions(result);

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

// The rows of a whole run (one per step), by step: 1 installed the client,
// 3 started it, 4 gave it its password, 5 registered the machine.
function summaryRow(result, step) {
  var steps = result.steps;
  if (!Array.isArray(steps) || steps.length !== INSTALL_STEPS.titles.length) return null;
  return steps[step - 1] || null;
}

function rowPassed(result, step) {
  var row = summaryRow(result, step);
  return !!(row && row.passed);
}

// ------------------------------------------------- registration tried again

// The registration was attempted (an ID, the client running with its
// password) and failed: the host kept what it needs to send it again.
function registrationFailed(result) {
  return !!result.rd_id && rowPassed(result, 3) && rowPassed(result, 4) &&
    summaryRow(result, 5) !== null && !rowPassed(result, 5);
}

var retryPending = false;
var registrationAttempts = 1;

function showRetryStatus(text) {
  var line = document.getElementById('summary-retry-status');
  if (!line) return;
  line.textContent = text;
  showElement(line, text !== '');
}

function showRetryOffer(result) {
  showElement(document.getElementById('summary-retry'), registrationFailed(result));
  showRetryStatus('');
  showRelogin(false);
}

function retryRegistration() {
  if (retryPending || currentStep !== 4) return;
  retryPending = true;
  var button = document.getElementById('btn-retry');
  setButtonBusy(button, true);
  showRetryStatus('');

  var call = callHost(function () { return window.App.RetryRegistration(); });

  return call.then(function (result) {
    retryPending = false;
    registrationAttempts++;
    setButtonBusy(button, false);
    result = result || {};
    showSummary(result);
    if (!registrationFailed(result)) return;
    if (result.login_required === true) {
      showRetryStatus('A tentativa nº ' + registrationAttempts + ' não registrou a máquina: o catálogo recusou ' +
        'a sessão, que expirou.');
      showRelogin(true);
    } else {
      showRetryStatus('A tentativa nº ' + registrationAttempts + ' também não registrou a máquina. ' +
        'Verifique a conexão e tente de novo; o log abaixo tem os detalhes.');
    }
  }, function (reason) {
    retryPending = false;
    setButtonBusy(button, false);
    showRetryStatus('Não foi possível tentar de novo: ' + rejectionText(reason));
  });
}

// ------------------------------------------- the retry's session renewed

// Asked in place when the catalogue refuses the session on a retry: the
// technician of the login types the password again (and the code, when the
// account asks for one); the registration is then tried at once.
var reloginPending = false;

function showReloginError(text) {
  var line = document.getElementById('relogin-error');
  if (!line) return;
  line.textContent = text;
  showElement(line, text !== '');
}

function showRelogin(shown) {
  var block = document.getElementById('summary-relogin');
  showElement(block, shown);
  showElement(document.getElementById('btn-retry'), !shown);
  showReloginError('');
  if (!shown) return;
  var user = fieldValue('login-user').trim();
  var text = document.getElementById('relogin-text');
  if (text) {
    text.textContent = 'Digite de novo a senha de ' + (user || 'seu usuário') +
      ' para entrar no catálogo; o registro é tentado em seguida, sem reinstalar nada.';
  }
  var pass = document.getElementById('relogin-pass');
  if (pass) pass.focus();
}

function reloginAndRetry() {
  if (reloginPending || retryPending || currentStep !== 4) return;
  var pass = fieldValue('relogin-pass');
  var code = fieldValue('relogin-totp').trim();
  if (pass === '') {
    showReloginError('Digite a senha.');
    return;
  }
  reloginPending = true;
  var button = document.getElementById('btn-relogin');
  setButtonBusy(button, true);
  showReloginError('');

  var call = callHost(function () { return window.App.LoginAgain(pass, code); });

  return call.then(function (answer) {
    reloginPending = false;
    setButtonBusy(button, false);
    answer = answer || {};
    if (answer.success === true) {
      document.getElementById('relogin-pass').value = '';
      document.getElementById('relogin-totp').value = '';
      showElement(document.getElementById('relogin-totp-group'), false);
      showRelogin(false);
      return retryRegistration();
    }
    if (answer.require_otp === true) {
      var group = document.getElementById('relogin-totp-group');
      var asked = !!group && !group.classList.contains('hidden');
      showElement(group, true);
      showReloginError(asked && code !== '' ? 'Falha na autenticação' : 'Digite o código 2FA do seu Authenticator.');
      var field = document.getElementById('relogin-totp');
      if (field) field.focus();
      return;
    }
    showReloginError('Não foi possível entrar: ' + String(answer.error || 'resposta inválida do instalador'));
  }, function (reason) {
    reloginPending = false;
    setButtonBusy(button, false);
    showReloginError('Não foi possível entrar: ' + rejectionText(reason));
  });
}

// ------------------------------------------------------------- the log shown

var showLogPending = false;

function showLogStatus(text) {
  var line = document.getElementById('summary-log-status');
  if (!line) return;
  line.textContent = text;
  showElement(line, text !== '');
}

// The host reveals the log in the Finder; when it cannot, its text says why
// and where the file is.
function showLog() {
  if (showLogPending) return;
  showLogPending = true;
  var button = document.getElementById('btn-show-log');
  setButtonBusy(button, true);
  showLogStatus('');
  var call = callHost(function () {
    if (!window.App || typeof window.App.ShowLog !== 'function') {
      throw 'este instalador não sabe mostrar o log; abra o arquivo pelo caminho acima';
    }
    return window.App.ShowLog();
  });
  return call.then(function (shown) {
    showLogPending = false;
    setButtonBusy(button, false);
    if (shown !== true) showLogStatus('Não foi possível mostrar o log no Finder; abra o arquivo pelo caminho acima.');
  }, function (reason) {
    showLogPending = false;
    setButtonBusy(button, false);
    showLogStatus(rejectionText(reason));
  });
}

// ------------------------------------------------------ privacy permissions

// Asked once: which permissions this macOS needs, and where they live.
var privacyAdvice = null;

function clientRunning(result) {
  return rowPassed(result, 1) && rowPassed(result, 3);
}

function showPrivacyPermissions(result) {
  var block = document.getElementById('summary-privacy');
  if (!block) return;
  if (!clientRunning(result)) {
    showElement(block, false);
    return;
  }
  if (!privacyAdvice) {
    privacyAdvice = callHost(function () { return window.App.PrivacyPermissions(); });
  }
  privacyAdvice.then(function (advice) {
    var permissions = advice && Array.isArray(advice.permissions) ? advice.permissions : [];
    fillPrivacyList(advice, permissions);
    showElement(block, permissions.length > 0);
  }, function () {
    showElement(block, false);
  });
}

function fillPrivacyList(advice, permissions) {
  var where = document.getElementById('privacy-where');
  if (where) where.textContent = advice && advice.settings_path ? String(advice.settings_path) : 'Ajustes do Sistema';
  var list = document.getElementById('privacy-list');
  if (!list || list.getAttribute('data-filled') === 'yes') return;
  list.setAttribute('data-filled', 'yes');
  permissions.forEach(function (permission) {
    if (!permission) return;
    var row = document.createElement('div');
    row.className = 'privacy-item';
    row.innerHTML = '<div class="privacy-info"><span class="privacy-name">' + escapeHtml(permission.name) +
      '</span><span class="privacy-purpose">' + escapeHtml(permission.purpose) + '</span></div>' +
      '<span class="privacy-opened hidden">✓ aberto</span>' +
      '<button type="button" class="btn btn-secondary btn-small">Abrir</button>';
    var button = row.querySelector('button');
    button.setAttribute('data-permission', String(permission.id));
    button.addEventListener('click', function () { openPrivacyPane(row, button, String(permission.id)); });
    list.appendChild(row);
  });
}

function openPrivacyPane(row, button, id) {
  if (button.disabled) return;
  button.disabled = true;
  showElement(document.getElementById('privacy-error'), false);
  var call = callHost(function () { return window.App.OpenPrivacyPane(id); });
  return call.then(function () {
    button.disabled = false;
    showElement(row.querySelector('.privacy-opened'), true);
  }, function (reason) {
    button.disabled = false;
    var line = document.getElementById('privacy-error');
    if (!line) return;
    line.textContent = 'Não foi possível abrir o ajuste: ' + rejectionText(reason);
    showElement(line, true);
  });
}

// ---------------------------------------- the client restarted for the permissions

// A permission granted in the system's settings holds only for a client
// started after it: the host restarts the user's client agent.
var restartPending = false;
var RESTARTED_TEXT = 'RustDesk reiniciado: as permissões já valem.';
var NO_RESTART_TEXT = 'não foi possível reiniciar o RustDesk: esta versão do instalador não oferece essa função; ' +
  'reinicie o Mac para que as permissões valham.';

function showRestartStatus(text, failed) {
  var line = document.getElementById('privacy-restart-status');
  if (!line) return;
  line.textContent = text;
  line.className = failed ? 'form-error' : 'form-success';
  showElement(line, text !== '');
}

function restartClient() {
  if (restartPending) return;
  restartPending = true;
  var button = document.getElementById('btn-restart-client');
  setButtonBusy(button, true);
  showRestartStatus('', false);

  var call = callHost(function () {
    // An older host has no such operation.
    if (!window.App || typeof window.App.RestartClient !== 'function') throw NO_RESTART_TEXT;
    return window.App.RestartClient();
  });

  return call.then(function (restarted) {
    restartPending = false;
    setButtonBusy(button, false);
    if (restarted === true) showRestartStatus(RESTARTED_TEXT, false);
    else showRestartStatus('não foi possível reiniciar o RustDesk', true);
  }, function (reason) {
    restartPending = false;
    setButtonBusy(button, false);
    showRestartStatus(rejectionText(reason), true);
  });
}

// ------------------------------------------------------ a Mac too old to install

// The host's text when this Mac's macOS is older than the client it carries
// needs; empty while unknown or supported. The host refuses such an
// installation itself: the page says why first and offers no "Instalar".
var unsupportedMessage = '';

function checkSystem() {
  var call = callHost(function () { return window.App.SystemCheck(); });
  return call.then(function (check) {
    if (!check || check.supported !== false || !check.message) return;
    unsupportedMessage = String(check.message);
    showSystemNotice();
    updateInstallBtn();
  }, function () { /* nothing known: the host still refuses an unsupported Mac */ });
}

// Shown on the login and configuration steps.
function showSystemNotice() {
  var notice = document.getElementById('system-unsupported');
  if (!notice) return;
  if (notice.textContent !== unsupportedMessage) notice.textContent = unsupportedMessage;
  showElement(notice, unsupportedMessage !== '' && currentStep <= 2);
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
  else focusStepStart(currentStep);  // back where the step begins (the summary may have come meanwhile)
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

// The page's policy runs no handler written in the markup, so every control
// is wired here, once. Each handler takes no event: it does what a click or
// an edit of its control means.
function wireControls() {
  var on = function (id, type, handler) {
    var element = document.getElementById(id);
    if (element) element.addEventListener(type, function () { handler(); });
  };
  on('btn-login', 'click', doLogin);
  on('cfg-alias', 'input', updateInstallBtn);
  on('group-search', 'input', searchGroups);
  on('btn-clear-group', 'click', clearGroup);
  on('btn-back', 'click', goBackToLogin);
  on('btn-install', 'click', startInstall);
  on('btn-retry', 'click', retryRegistration);
  on('btn-relogin', 'click', reloginAndRetry);
  on('btn-show-log', 'click', showLog);
  on('btn-restart-client', 'click', restartClient);
  on('btn-close', 'click', closeInstaller);
  on('btn-quit-anyway', 'click', function () { answerQuitConfirmation(true); });
  on('btn-keep-installing', 'click', function () { answerQuitConfirmation(false); });
  // The breadcrumb's first root; renderBreadcrumb wires the ones it draws.
  var root = document.querySelector('#group-breadcrumb .crumb-root');
  if (root) root.addEventListener('click', function () { navigateGroup(0, ''); });
  Array.prototype.forEach.call(document.querySelectorAll('.role-card[data-role]'), function (card) {
    card.addEventListener('click', function () { selectRole(card, card.getAttribute('data-role')); });
  });
  // The keys of the group browser and the role cards (groups.js,
  // group-search.js and above), each listener taking its event.
  var keys = function (id, type, handler) {
    var element = document.getElementById(id);
    if (element) element.addEventListener(type, handler);
  };
  keys('group-list', 'keydown', groupListKeydown);
  keys('group-list', 'focusin', groupListFocusin);
  keys('group-search', 'keydown', groupSearchKeydown);
  keys('role-cards', 'keydown', roleCardsKeydown);
}

function onPageLoaded() {
  buildInstallSteps();
  wireControls();
  try {
    Promise.resolve(window.App.GetVersion()).then(function (version) {
      var label = document.getElementById('app-version');
      if (label) label.textContent = 'v' + version;
    }, function () { /* the label keeps "v—" */ });
  } catch (e) {
    // No bridge: the label keeps "v—".
  }
  checkSystem();
  var user = document.getElementById('login-user');
  if (user) user.focus();
  var groupList = document.getElementById('group-list');
  if (groupList) groupList.addEventListener('scroll', showGroupRows);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', onPageLoaded);
} else {
  onPageLoaded();
}
