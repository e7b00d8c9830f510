// The session the server reported and the values the page asks for.

export const $ = (id) => document.getElementById(id);

export const studio = {
  params: [],   // as the server read them from the plug-in
  inputs: [],
  values: {},   // name -> value
  input: 0,
  frame: 0,
};

export function isDefault(p) { return studio.values[p.name] === p.default; }

export function viewIndex(name) {
  const view = studio.params.find((p) => p.name === 'View');
  return view ? view.options.indexOf(name) : -1;
}

export function shownInput() { return studio.inputs[studio.input]; }
