// A settled preview's scopes, which the server draws after answering with the picture.
import { $ } from './model.js';
import { setStatus } from './status.js';

// A newer preview's replace them; the old ones stay in view until the new ones are decoded.
// body's data-scopes names the preview whose scopes are shown.
export async function showScopes(g) {
  const img = $('scopes');
  img.src = '/api/scopes?generation=' + g;
  try {
    await img.decode();
  } catch (error) {
    if (img.src.endsWith('=' + g)) setStatus('the scopes could not be shown', true);
    return;
  }
  if (img.src.endsWith('=' + g)) document.body.dataset.scopes = g;
}
