/* The page's own confirmation and input dialogs: promises over one shared
   floating window (the toast is one of the page services). */

import { publish, registerActions } from './services.js';
import { closeModal, openModal } from './windows.js';

let _dialogResolve = null;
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

// Who answers the page's questions: the dialog window, unless a part of the
// page (or a test standing in for the user) answers them. An answerer gets
// { kind: 'confirm' | 'prompt', message, title, okText, initial, danger } and
// returns the answer or its promise. Returns the answerer it replaced.
let answerer = askInDialog;

export function setDialogAnswerer(fn) {
  const previous = answerer;
  answerer = typeof fn === 'function' ? fn : askInDialog;
  return previous;
}

export function ovdAsk(kind, message, title, okText, initial, danger) {
  return Promise.resolve(answerer({ kind, message, title, okText, initial, danger }));
}

function askInDialog({ kind, message, title, okText, initial, danger }) {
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

export function ovdConfirm(message, title, okText) {
  return ovdAsk('confirm', message, title || 'Подтверждение', okText || 'Да', null, false);
}

export function ovdPrompt(message, defaultVal, title, okText) {
  return ovdAsk('prompt', message, title || 'Ввод', okText || 'Сохранить', defaultVal, false);
}

export function ovdConfirmDanger(message, title) {
  return ovdAsk('confirm', message, title || 'Удаление', 'Удалить', null, true);
}

export function dialogOk() {
  const prompt = ovdDialogIsPrompt();
  const input = document.getElementById('modal-dialog-input');
  const value = prompt ? (input ? input.value : '') : true;
  closeModal('modal-dialog');
  setDialogDanger(false);
  ovdSettlePending(value);
}

export function dialogCancel() {
  const prompt = ovdDialogIsPrompt();
  closeModal('modal-dialog');
  setDialogDanger(false);
  ovdSettlePending(prompt ? null : false);
}

export function initDialogs() {
  publish({ ovdAsk });
  publish({ ovdConfirm, ovdConfirmDanger, ovdPrompt });
  registerActions({ dialogCancel, dialogOk });
}
