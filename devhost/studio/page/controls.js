// The controls, built from the parameters the plug-in reports: a slider and a number, a
// checkbox or a list for each, grouped as the plug-in groups them, each with its reset.
import { $, isDefault, studio } from './model.js';
import { setStatus } from './status.js';

const controls = {};  // name -> { row, set(value), display, shown }

function stepOf(p) {
  if (p.type !== 'standard') return 1;
  return p.max - p.min > 20 ? 1 : 0.01;
}

// `edits.change(values, commit)` takes a change (commit: an undo step); `edits.release()`
// ends a slider's drag.
export function buildControls(edits) {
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
      edits.change(Object.fromEntries(params.map((p) => [p.name, p.default])));
    });
    summary.appendChild(resetGroup);
    details.appendChild(summary);
    for (const p of params) details.appendChild(buildControl(p, edits));
    groups.appendChild(details);
  }
}

function buildControl(p, edits) {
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
    select.addEventListener('change', () => edits.change({ [p.name]: Number(select.value) }));
    row.appendChild(select);
    set = (v) => { select.value = String(v); };
  } else if (p.type === 'boolean') {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = id;
    box.addEventListener('change', () => edits.change({ [p.name]: box.checked ? 1 : 0 }));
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
    slider.addEventListener('input', () => edits.change({ [p.name]: Number(slider.value) }, false));
    slider.addEventListener('change', () => edits.release());
    number.addEventListener('change', () => {
      const v = Number(number.value);
      if (number.value === '' || !Number.isFinite(v) || v < p.min || v > p.max) {
        setStatus(p.name + ' takes values from ' + p.min + ' to ' + p.max, true);
        number.value = studio.values[p.name];
        return;
      }
      edits.change({ [p.name]: v });
    });
    row.appendChild(slider);
    row.appendChild(number);
    set = (v) => { slider.value = v; number.value = v; };
  }
  const reset = document.createElement('button');
  reset.className = 'reset';
  reset.textContent = '↺';
  reset.title = 'Reset ' + p.name + ' to ' + p.default;
  reset.addEventListener('click', () => edits.change({ [p.name]: p.default }));
  row.appendChild(reset);
  const display = document.createElement('div');
  display.className = 'display';
  row.appendChild(display);
  controls[p.name] = { row, set, display };
  return row;
}

// Each control to the value the page asks for, marked where it is not the default.
export function showControlValues() {
  for (const p of studio.params) {
    const c = controls[p.name], v = studio.values[p.name];
    if (c.shown === v) continue;  // a drag touches one control: the others keep their layout
    c.shown = v;
    c.set(v);
    c.row.classList.toggle('changed', !isDefault(p));
  }
}

// Under each control, the value as the plug-in displays it for the picture shown.
export function showDisplayedValues(answer) {
  studio.params.forEach((p, i) => {
    const display = controls[p.name].display;
    if (display.textContent !== answer.display[i]) display.textContent = answer.display[i];
  });
}
