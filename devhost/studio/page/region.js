// The 1:1 view: a full-size grade of the place last clicked on the preview.
import { $, shownInput, studio } from './model.js';
import { post } from './api.js';
import { reportError } from './status.js';

let point = null;  // full-size pixel at the centre of the 1:1 view

export function showRegionAt(event) {
  const info = shownInput();
  const box = event.target.getBoundingClientRect();
  point = { x: (event.clientX - box.left) / box.width * info.width, y: (event.clientY - box.top) / box.height * info.height };
  refreshRegion();
}

export async function refreshRegion() {
  if (!point) return;
  const info = shownInput();
  const side = Math.min(256, info.width, info.height);
  const x = Math.max(0, Math.min(info.width - side, Math.round(point.x - side / 2)));
  const y = Math.max(0, Math.min(info.height - side, Math.round(point.y - side / 2)));
  try {
    const blob = await (await post('/api/region', { values: studio.values, input: studio.input, frame: studio.frame,
                                                      x, y, width: side, height: side })).blob();
    const old = $('region').src;
    $('region').src = URL.createObjectURL(blob);
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
    $('region-caption').textContent = '1:1 region at ' + x + ', ' + y;
  } catch (error) {
    reportError(error);
  }
}
