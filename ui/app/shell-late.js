/* Bindings of the main script that stand after the subsystems' own: Enter
   in the dialog's field confirms it, the version shown is asked of the
   native side once the document is parsed, and "?" outside text fields
   opens the shortcut help. */

(function () {
  const input = document.getElementById('modal-dialog-input');
  if (input) {
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        dialogOk();
      }
    });
  }
})();

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', refreshDisplayedAppVersion, { once: true });
} else {
  refreshDisplayedAppVersion();
}

document.addEventListener('keydown', ovdHelpKeydown);
