// tinctora studio: controls built from the parameters the plug-in reports, a preview
// graded by the plug-in on the server, scopes, compare and hand-off.
'use strict';

const $ = (id) => document.getElementById(id);

const studio = {
  params: [],         // as the server read them from the plug-in
  values: {},         // name -> value, what the page asks for
  input: 0,
  frame: 0,
  inputs: [],
  history: [],        // undo stack of value sets
  future: [],         // redo stack
  inFlight: false,    // a request is out
  moving: false,      // a change's request is out
  settling: false,    // the request for the settled picture is out
  dirty: false,       // a change arrived while a change's request was out
  complete: true,     // the last change is complete (not a drag under way)
  generation: 0,      // of the preview shown
  settled: false,
  last: null,         // last render answer
  regionPoint: null,  // full-size pixel at the centre of the 1:1 view
  beforeView: null,   // the View value to go back to after "before"
  rendered: 0,        // previews shown, for tests and benchmarks
};
window.studio = studio;

function setStatus(text, isError) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', !!isError);
}

async function api(path, options) {
  const response = await fetch(path, Object.assign({ credentials: 'same-origin' }, options));
  if (!response.ok) {
    let message = response.status + ' ' + response.statusText;
    try { message = (await response.json()).error || message; } catch (e) { /* not JSON */ }
    const error = new Error(message);
    error.status = response.status;
    throw error;
  }
  return response;
}

function post(path, body) {
  return api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
}

function isDefault(p) { return studio.values[p.name] === p.default; }

function stepOf(p) {
  if (p.type !== 'standard') return 1;
  return p.max - p.min > 20 ? 1 : 0.01;
}

// ---- controls -------------------------------------------------------------

const controls = {};  // name -> { row, set(value), display }

function buildControls() {
  const groups = $('groups');
  const byGroup = new Map();
  for (const p of studio.params) {
    if (!byGroup.has(p.group)) byGroup.set(p.group, []);
    byGroup.get(p.group).push(p);
  }
  for (const [group, params] of byGroup) {
    const details = document.createElement('details');
    details.open = true;
    details.dataset.group = group;
    const summary = document.createElement('summary');
    summary.innerHTML = '<span class="group-name"></span>';
    summary.querySelector('.group-name').textContent = group;
    const resetGroup = document.createElement('button');
    resetGroup.className = 'reset-group';
    resetGroup.textContent = 'reset';
    resetGroup.title = 'Every parameter of ' + group + ' to its default';
    resetGroup.addEventListener('click', (event) => {
      event.preventDefault();
      change(Object.fromEntries(params.map((p) => [p.name, p.default])));
    });
    summary.appendChild(resetGroup);
    details.appendChild(summary);
    for (const p of params) details.appendChild(buildControl(p));
    groups.appendChild(details);
  }
}

function buildControl(p) {
  const row = document.createElement('div');
  row.className = 'param';
  row.dataset.name = p.name;
  const id = 'param-' + p.index;
  const label = document.createElement('label');
  label.textContent = p.name;
  label.htmlFor = id;
  label.title = p.name + ' (' + p.group + ')';
  row.appendChild(label);
  let set;
  if (p.type === 'option') {
    const select = document.createElement('select');
    select.id = id;
    p.options.forEach((name, k) => select.add(new Option(name, String(k))));
    select.addEventListener('change', () => change({ [p.name]: Number(select.value) }));
    row.appendChild(select);
    set = (v) => { select.value = String(v); };
  } else if (p.type === 'boolean') {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = id;
    box.addEventListener('change', () => change({ [p.name]: box.checked ? 1 : 0 }));
    row.appendChild(box);
    row.appendChild(document.createElement('span'));
    set = (v) => { box.checked = v >= 0.5; };
  } else {
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.id = id;
    slider.min = p.min; slider.max = p.max; slider.step = stepOf(p);
    const number = document.createElement('input');
    number.type = 'number';
    number.min = p.min; number.max = p.max; number.step = 'any';
    number.setAttribute('aria-label', p.name + ' value');
    // While dragging each step is sent (newest wins); the undo step is taken on release.
    slider.addEventListener('input', () => change({ [p.name]: Number(slider.value) }, false));
    slider.addEventListener('change', () => { commitHistory(); studio.complete = true; render(true); });
    number.addEventListener('change', () => {
      const v = Number(number.value);
      if (number.value === '' || !Number.isFinite(v) || v < p.min || v > p.max) {
        setStatus(p.name + ' takes values from ' + p.min + ' to ' + p.max, true);
        number.value = studio.values[p.name];
        return;
      }
      change({ [p.name]: v });
    });
    row.appendChild(slider);
    row.appendChild(number);
    set = (v) => { slider.value = v; number.value = v; };
  }
  const reset = document.createElement('button');
  reset.className = 'reset';
  reset.textContent = '↺';
  reset.title = 'Reset ' + p.name + ' to ' + p.default;
  reset.addEventListener('click', () => change({ [p.name]: p.default }));
  row.appendChild(reset);
  const display = document.createElement('div');
  display.className = 'display';
  row.appendChild(display);
  controls[p.name] = { row, set, display };
  return row;
}

function showValues() {
  for (const p of studio.params) {
    const c = controls[p.name], v = studio.values[p.name];
    if (c.shown === v) continue;  // a drag touches one control: the others keep their layout
    c.shown = v;
    c.set(v);
    c.row.classList.toggle('changed', !isDefault(p));
  }
  $('undo').disabled = studio.history.length === 0;
  $('redo').disabled = studio.future.length === 0;
  $('compare').classList.toggle('on', studio.beforeView !== null);
  $('split').classList.toggle('on', studio.values.View === viewIndex('Split Compare'));
}

// ---- history --------------------------------------------------------------

let committed = null;  // the values as of the last undo step

function commitHistory() {
  const now = JSON.stringify(studio.values);
  if (committed !== null && committed !== now) {
    studio.history.push(JSON.parse(committed));
    studio.future = [];
  }
  committed = now;
  showValues();
}

// A change is drawn at once; one that is complete (not a drag) also asks for the settled
// picture at once, which the server draws after the frames it owes the plug-in.
function change(newValues, commit = true) {
  Object.assign(studio.values, newValues);
  if (commit) commitHistory(); else showValues();
  studio.complete = commit;
  render();
  if (commit) render(true);
}

function undo() {
  if (studio.history.length === 0) return;
  studio.future.push(JSON.parse(JSON.stringify(studio.values)));
  studio.values = studio.history.pop();
  committed = JSON.stringify(studio.values);
  showValues();
  render();
}

function redo() {
  if (studio.future.length === 0) return;
  studio.history.push(JSON.parse(JSON.stringify(studio.values)));
  studio.values = studio.future.pop();
  committed = JSON.stringify(studio.values);
  showValues();
  render();
}

// ---- preview --------------------------------------------------------------

function previewWidth() {
  const info = studio.inputs[studio.input];
  const box = $('preview-box');
  const fits = Math.min(box.clientWidth, box.clientHeight * info.width / info.height);
  const shown = Math.round(fits * (window.devicePixelRatio || 1));
  return Math.max(16, Math.min(info.width, shown || info.width, 4096));
}

function request(settle) {
  return { values: studio.values, input: studio.input, frame: studio.frame, width: previewWidth(), settle };
}

// The render answer: a line of JSON, then the picture's bytes.
async function readAnswer(response) {
  const bytes = new Uint8Array(await response.arrayBuffer());
  const end = bytes.indexOf(10);
  const answer = JSON.parse(new TextDecoder().decode(bytes.subarray(0, end)));
  if (!answer.superseded) {
    answer.image = bytes.subarray(end + 1, end + 1 + answer.imageBytes);
  }
  return answer;
}

// Decodes straight from the answer's bytes where the browser can (no blob URL to load
// back, a fraction of the time); either way off the page's thread.
async function decodePicture(bytes, type) {
  if (window.ImageDecoder) {
    const decoder = new ImageDecoder({ data: bytes, type });
    try {
      return (await decoder.decode()).image;
    } finally {
      decoder.close();
    }
  }
  return createImageBitmap(new Blob([bytes], { type }));
}

// A settled answer's own 8-bit pixels (RGB, or RGBA with alpha) as canvas pixels: they need
// no decoding, and the canvas holds exactly the graded picture.
function pixelsOf(answer) {
  const picture = new ImageData(answer.width, answer.height);
  if (answer.channels === 4) {
    picture.data.set(answer.image);
  } else {
    const rgba = new Uint32Array(picture.data.buffer), rgb = answer.image;  // little-endian RGBA words
    for (let i = 0, j = 0; i < rgba.length; i++, j += 3) rgba[i] = 0xff000000 | rgb[j + 2] << 16 | rgb[j + 1] << 8 | rgb[j];
  }
  return picture;
}

// The preview is a canvas holding the picture's own pixels, drawn 1:1.
function drawPicture(canvas, picture) {
  const width = picture.displayWidth || picture.width, height = picture.displayHeight || picture.height;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  if (picture instanceof ImageData) {
    canvas.getContext('2d').putImageData(picture, 0, 0);
  } else {
    canvas.getContext('2d').drawImage(picture, 0, 0);
    picture.close();
  }
}

// A settled preview's scopes, which the server draws after answering with the picture. A
// newer preview's replace them; the old ones stay in view until the new ones are decoded.
async function showScopes(g) {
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

// One change request out at a time; changes made meanwhile are folded into the next one,
// so the newest values always win. The next one leaves once this answer is shown: sent
// while it is decoded, it would only share the two cores with the decoding. Beside it, one
// request for the settled picture of the newest values; it never holds a change back (the
// server drops it for a newer change).
async function render(settle = false) {
  if (settle ? studio.settling : studio.moving) {
    if (!settle) studio.dirty = true;
    return;
  }
  if (settle) studio.settling = true;
  else { studio.moving = true; studio.dirty = false; }
  studio.inFlight = true;
  const sentAt = performance.now();
  let failed = false;
  try {
    const answer = await readAnswer(await post('/api/render', request(settle)));
    if (!answer.superseded) await show(answer, settle, sentAt);
  } catch (error) {
    failed = true;
    reportError(error);
  } finally {
    if (settle) studio.settling = false; else studio.moving = false;
    studio.inFlight = studio.moving || studio.settling;
  }
  if (settle) {
    // Dropped for a change whose own request for the settled picture found this one out.
    if (!failed && !studio.moving && !studio.settled) render(true);
    return;
  }
  const folded = studio.dirty;
  if (folded) render();
  // While a drag goes on, the settled picture waits for a pause; after a release it is
  // asked for again if a change that left earlier overtook the first request for it.
  if (!studio.settled && studio.last && (!folded || studio.complete)) render(true);
}

// Shows an answer unless a newer one was shown while it was decoded.
async function show(answer, settle, sentAt) {
  const g = answer.generation;
  if (g < studio.generation) return;
  if (g > studio.generation) {
    const picture = answer.imageType === 'raw' ? pixelsOf(answer) : await decodePicture(answer.image, answer.imageType);
    if (g <= studio.generation) {
      if (picture.close) picture.close();
      return;
    }
    studio.generation = g;
    drawPicture($('preview'), picture);
    if (answer.settled) showScopes(g);
  }
  studio.settled = answer.settled && !studio.dirty && !(settle && studio.moving);
  studio.last = answer;
  studio.rendered++;
  document.body.dataset.generation = g;
  document.body.dataset.settled = String(studio.settled);
  showDisplay(answer);
  $('command').textContent = answer.command;
  setStatus(answer.settled ? 'settled (' + answer.width + ' x ' + answer.height + ')' : 'drawing…');
  if (studio.settled) refreshRegion();
  if (studio.onShown) studio.onShown(sentAt, answer.settled);  // a benchmark's probe
}

function showDisplay(answer) {
  studio.params.forEach((p, i) => {
    const display = controls[p.name].display;
    if (display.textContent !== answer.display[i]) display.textContent = answer.display[i];
  });
}

function reportError(error) {
  if (error.status === 403)
    setStatus('access refused (403): ' + error.message + '. Open the address with ?token= that tinctora studio printed.', true);
  else
    setStatus('error: ' + error.message, true);
}

async function refreshRegion() {
  if (!studio.regionPoint) return;
  const info = studio.inputs[studio.input];
  const side = Math.min(256, info.width, info.height);
  const x = Math.max(0, Math.min(info.width - side, Math.round(studio.regionPoint.x - side / 2)));
  const y = Math.max(0, Math.min(info.height - side, Math.round(studio.regionPoint.y - side / 2)));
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

// ---- compare, hand-off, keys ----------------------------------------------

function viewIndex(name) {
  const view = studio.params.find((p) => p.name === 'View');
  return view ? view.options.indexOf(name) : -1;
}

function toggleBefore() {
  const original = viewIndex('Original');
  if (original < 0) return;
  if (studio.beforeView === null) {
    studio.beforeView = studio.values.View;
    change({ View: original }, false);
  } else {
    const back = studio.beforeView;
    studio.beforeView = null;
    change({ View: back }, false);
  }
}

function toggleSplit() {
  const split = viewIndex('Split Compare');
  if (split < 0) return;
  studio.beforeView = null;
  change({ View: studio.values.View === split ? 0 : split });
}

function download(name, blob) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function cubeUrl(size) {
  const changed = Object.fromEntries(studio.params.filter((p) => !isDefault(p)).map((p) => [p.name, studio.values[p.name]]));
  return '/api/cube?size=' + size + '&values=' + encodeURIComponent(JSON.stringify(changed));
}

async function saveCube(size) {
  try {
    download('grade-' + size + '.cube', await (await api(cubeUrl(size))).blob());
  } catch (error) { reportError(error); }
}

function keys(event) {
  const typing = ['INPUT', 'SELECT', 'TEXTAREA'].includes(document.activeElement.tagName) &&
                 document.activeElement.type !== 'range' && document.activeElement.type !== 'checkbox';
  const key = event.key.toLowerCase();
  if ((event.ctrlKey || event.metaKey) && key === 'z') { event.preventDefault(); event.shiftKey ? redo() : undo(); return; }
  if ((event.ctrlKey || event.metaKey) && key === 'y') { event.preventDefault(); redo(); return; }
  if (typing || event.ctrlKey || event.metaKey || event.altKey) return;
  if (key === 'b') toggleBefore();
  else if (key === 's') toggleSplit();
}

// ---- start ----------------------------------------------------------------

async function start() {
  let session;
  try {
    session = await (await api('/api/session')).json();
  } catch (error) {
    reportError(error);
    return;
  }
  studio.params = session.params;
  studio.inputs = session.inputs;
  for (const p of studio.params) studio.values[p.name] = p.start;
  committed = JSON.stringify(studio.values);
  $('plugin').textContent = session.plugin.name + ' ' + session.plugin.version;
  buildControls();
  showValues();

  if (studio.inputs.length > 1) {
    $('input-choice').hidden = false;
    studio.inputs.forEach((info, k) => $('input').add(new Option(info.name, String(k))));
  }
  $('input').addEventListener('change', () => { studio.input = Number($('input').value); studio.frame = 0; showFrameSlider(); render(); });
  $('frame').addEventListener('input', () => { studio.frame = Number($('frame').value); $('frame-number').textContent = studio.frame; render(); });
  showFrameSlider();

  $('undo').addEventListener('click', undo);
  $('redo').addEventListener('click', redo);
  $('reset-all').addEventListener('click', () => change(Object.fromEntries(studio.params.map((p) => [p.name, p.default]))));
  $('compare').addEventListener('click', toggleBefore);
  $('split').addEventListener('click', toggleSplit);
  for (const size of [33, 65]) $('save-cube-' + size).addEventListener('click', () => saveCube(size));
  $('save-preset').addEventListener('click', () => {
    if (studio.last) download('grade.preset', new Blob([studio.last.preset], { type: 'text/plain' }));
  });
  $('copy-command').addEventListener('click', () => navigator.clipboard && navigator.clipboard.writeText($('command').textContent));
  $('preview').addEventListener('click', (event) => {
    const info = studio.inputs[studio.input];
    const box = event.target.getBoundingClientRect();
    studio.regionPoint = { x: (event.clientX - box.left) / box.width * info.width, y: (event.clientY - box.top) / box.height * info.height };
    refreshRegion();
  });
  document.addEventListener('keydown', keys);
  let resized = null;
  window.addEventListener('resize', () => { clearTimeout(resized); resized = setTimeout(() => render(), 200); });
  render();
}

function showFrameSlider() {
  const info = studio.inputs[studio.input];
  $('frame-choice').hidden = !info.moving;
  $('frame').max = info.frames > 0 ? info.frames - 1 : 9999;
  $('frame').value = studio.frame;
  $('frame-number').textContent = studio.frame;
}

start();
