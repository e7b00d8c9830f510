// The status line at the top right.
import { $ } from './model.js';

export function setStatus(text, isError) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', !!isError);
}

export function reportError(error) {
  if (error.status === 403)
    setStatus('access refused (403): ' + error.message + '. Open the address with ?token= that tinctora studio printed.', true);
  else
    setStatus('error: ' + error.message, true);
}
