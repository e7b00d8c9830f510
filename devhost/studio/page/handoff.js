// The grade handed on: the preset, .cube files and the command line.
import { $, isDefault, studio } from './model.js';
import { api } from './api.js';
import { shownAnswer } from './request_flow.js';
import { reportError } from './status.js';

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

export function wireHandoff() {
  for (const size of [33, 65]) $('save-cube-' + size).addEventListener('click', () => saveCube(size));
  $('save-preset').addEventListener('click', () => {
    const answer = shownAnswer();
    if (answer) download('grade.preset', new Blob([answer.preset], { type: 'text/plain' }));
  });
  $('copy-command').addEventListener('click', () => navigator.clipboard && navigator.clipboard.writeText($('command').textContent));
}

// The command line that renders the grade shown.
export function showCommand(answer) { $('command').textContent = answer.command; }
