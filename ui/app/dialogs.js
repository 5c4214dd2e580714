/* The page's own confirmation and input dialogs (promises over one shared
   floating window) and the toast. */

let _dialogResolve = null;
let toastTimer = null;
let toastHideTimer = null;

const OVD_TOAST_SHOW_MS = 2500;
const OVD_TOAST_SLIDE_OUT_MS = 180;

// Kind of a toast from the first character of its text.
function toastKindOf(msg) {
  const text = msg === null || msg === undefined ? '' : String(msg);
  if (text.startsWith('✓') || text.startsWith('✅')) return 'success';
  if (text.startsWith('⚠')) return 'warning';
  if (text.startsWith('❌') || text.startsWith('✗') || text.toLowerCase().startsWith('ошибка')) return 'error';
  return '';
}

function showToast(msg, type) {
  const el = document.getElementById('toast');
  if (!el) {
    console.log('toast:', msg);
    return;
  }
  const kind = type ? String(type) : toastKindOf(msg);
  el.className = kind ? 'toast-' + kind : '';
  el.textContent = msg === null || msg === undefined ? '' : String(msg);
  el.style.display = 'block';
  // Restart the slide-in even while a message is showing.
  el.style.animation = 'none';
  void el.offsetWidth;
  el.style.animation = '';
  clearTimeout(toastTimer);
  clearTimeout(toastHideTimer);
  toastTimer = setTimeout(() => {
    el.classList.add('toast-hiding');
    toastHideTimer = setTimeout(() => {
      el.style.display = 'none';
      el.classList.remove('toast-hiding');
    }, OVD_TOAST_SLIDE_OUT_MS);
  }, OVD_TOAST_SHOW_MS);
}

function setDialogDanger(on) {
  const header = document.getElementById('modal-dialog-header');
  const ok = document.getElementById('modal-dialog-ok');
  if (header) header.classList.toggle('danger', !!on);
  if (ok) ok.classList.toggle('danger', !!on);
}

function ovdDialogIsPrompt() {
  const wrap = document.getElementById('modal-dialog-input-wrap');
  return !!wrap && wrap.style.display !== 'none' && !wrap.hidden;
}

function ovdSettlePending(value) {
  const resolve = _dialogResolve;
  _dialogResolve = null;
  if (resolve) resolve(value);
}

function ovdAsk(kind, message, title, okText, initial, danger) {
  if (_dialogResolve) ovdSettlePending(ovdDialogIsPrompt() ? null : false);
  return new Promise((resolve) => {
    _dialogResolve = resolve;
    const titleEl = document.getElementById('modal-dialog-title');
    const msgEl = document.getElementById('modal-dialog-message');
    const wrap = document.getElementById('modal-dialog-input-wrap');
    const input = document.getElementById('modal-dialog-input');
    const ok = document.getElementById('modal-dialog-ok');
    if (titleEl) titleEl.textContent = title;
    if (msgEl) msgEl.textContent = message === null || message === undefined ? '' : String(message);
    if (wrap) {
      if (kind === 'prompt') {
        wrap.hidden = false;
        wrap.style.display = '';
      } else {
        wrap.hidden = true;
        wrap.style.display = 'none';
      }
    }
    if (input && kind === 'prompt') input.value = initial === null || initial === undefined ? '' : String(initial);
    if (ok) ok.textContent = okText;
    setDialogDanger(false);
    if (danger) setDialogDanger(true);
    openModal('modal-dialog');
    if (kind === 'prompt' && input) {
      setTimeout(() => {
        if (_dialogResolve === resolve) input.focus();
      }, 100);
    }
  });
}

function ovdConfirm(message, title, okText) {
  return ovdAsk('confirm', message, title || 'Подтверждение', okText || 'Да', null, false);
}

function ovdPrompt(message, defaultVal, title, okText) {
  return ovdAsk('prompt', message, title || 'Ввод', okText || 'Сохранить', defaultVal, false);
}

function ovdConfirmDanger(message, title) {
  return ovdAsk('confirm', message, title || 'Удаление', 'Удалить', null, true);
}

function dialogOk() {
  const prompt = ovdDialogIsPrompt();
  const input = document.getElementById('modal-dialog-input');
  const value = prompt ? (input ? input.value : '') : true;
  closeModal('modal-dialog');
  setDialogDanger(false);
  ovdSettlePending(value);
}

function dialogCancel() {
  const prompt = ovdDialogIsPrompt();
  closeModal('modal-dialog');
  setDialogDanger(false);
  ovdSettlePending(prompt ? null : false);
}
