// The preview: a canvas holding the graded picture's own pixels, drawn 1:1.
import { $, shownInput } from './model.js';
import { showScopes } from './scopes.js';

let drawnGeneration = 0;  // of the picture on the canvas

// The width to ask for: the picture's, or as many device pixels as the box shows of it.
export function previewWidth() {
  const info = shownInput();
  const box = $('preview-box');
  const fits = Math.min(box.clientWidth, box.clientHeight * info.width / info.height);
  const shown = Math.round(fits * (window.devicePixelRatio || 1));
  return Math.max(16, Math.min(info.width, shown || info.width, 4096));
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

// Draws an answer's picture unless a newer one is drawn, also while it is decoded; a
// settled one's scopes follow. Answers false for an answer older than the picture drawn.
export async function drawAnswer(answer) {
  const g = answer.generation;
  if (g < drawnGeneration) return false;
  if (g > drawnGeneration) {
    const picture = answer.imageType === 'raw' ? pixelsOf(answer) : await decodePicture(answer.image, answer.imageType);
    if (g <= drawnGeneration) {
      if (picture.close) picture.close();
      return false;
    }
    drawnGeneration = g;
    drawPicture($('preview'), picture);
    if (answer.settled) showScopes(g);
  }
  return true;
}
