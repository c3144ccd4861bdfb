// Challenge pictures, drawn as SVG and handed out as data addresses. Every picture is a
// random scene of overlapping shapes, so no two challenges look alike and the part the user
// moves has features to line up.
import { randomInt } from 'node:crypto';

export const WIDTH = 600;
export const HEIGHT = 360;

const PALETTE = ['#0636F9', '#34D98A', '#FFD363', '#FF4930', '#8E6CEF', '#1CC78D', '#F58E3B', '#3BB8F5', '#E84393', '#5D6C89'];

const pick = (list) => list[randomInt(list.length)];

export function dataUrl(svg) {
  return `data:image/svg+xml;base64,${Buffer.from(svg, 'utf8').toString('base64')}`;
}

// A scene: a gradient sky and some thirty shapes. Returned as SVG markup (no <svg> wrapper)
// so that pictures can place, clip and rotate parts of the same scene.
export function randomScene(prefix) {
  const [top, bottom] = [pick(PALETTE), pick(PALETTE)];
  const parts = [
    `<defs><linearGradient id="${prefix}sky" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${top}" stop-opacity="0.55"/><stop offset="1" stop-color="${bottom}" stop-opacity="0.8"/></linearGradient></defs>`,
    `<rect width="${WIDTH}" height="${HEIGHT}" fill="#F4F5F7"/>`,
    `<rect width="${WIDTH}" height="${HEIGHT}" fill="url(#${prefix}sky)"/>`,
  ];
  for (let i = 0; i < 34; i++) {
    const x = randomInt(-40, WIDTH + 40);
    const y = randomInt(-40, HEIGHT + 40);
    const size = randomInt(18, 90);
    const fill = pick(PALETTE);
    const opacity = (randomInt(35, 90) / 100).toFixed(2);
    switch (randomInt(3)) {
      case 0:
        parts.push(`<circle cx="${x}" cy="${y}" r="${size / 2}" fill="${fill}" fill-opacity="${opacity}"/>`);
        break;
      case 1:
        parts.push(`<rect x="${x}" y="${y}" width="${size}" height="${randomInt(10, 60)}" rx="6" fill="${fill}" fill-opacity="${opacity}" transform="rotate(${randomInt(360)} ${x} ${y})"/>`);
        break;
      default:
        parts.push(`<polygon points="${x},${y - size / 2} ${x + size / 2},${y + size / 2} ${x - size / 2},${y + size / 2}" fill="${fill}" fill-opacity="${opacity}"/>`);
    }
  }
  return parts.join('');
}

export function svg(width, height, body) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">${body}</svg>`;
}

// The jigsaw piece: a square with a round knob on top and on the right.
export const PIECE = 100;
export function piecePath(x, y) {
  const s = 80;
  const r = 12;
  const o = 10; // inset of the square inside the piece's box
  const left = x + o;
  const top = y + o + r;
  return [
    `M${left} ${top}`,
    `H${left + s / 2 - r}`,
    `a${r} ${r} 0 1 1 ${2 * r} 0`,
    `H${left + s - r}`,
    `V${top + s / 2 - r}`,
    `a${r} ${r} 0 1 1 0 ${2 * r}`,
    `V${top + s - r}`,
    `H${left}`,
    'Z',
  ].join(' ');
}

// Shapes of the click-in-order challenge.
export const MARKS = {
  circle: (x, y, size, fill) => `<circle cx="${x}" cy="${y}" r="${size / 2}" fill="${fill}"/>`,
  square: (x, y, size, fill) => `<rect x="${x - size / 2}" y="${y - size / 2}" width="${size}" height="${size}" rx="4" fill="${fill}"/>`,
  triangle: (x, y, size, fill) =>
    `<polygon points="${x},${y - size / 2} ${x + size / 2},${y + size / 2} ${x - size / 2},${y + size / 2}" fill="${fill}"/>`,
  diamond: (x, y, size, fill) =>
    `<polygon points="${x},${y - size / 2} ${x + size / 2},${y} ${x},${y + size / 2} ${x - size / 2},${y}" fill="${fill}"/>`,
  star: (x, y, size, fill) => {
    const points = [];
    for (let i = 0; i < 10; i++) {
      const radius = i % 2 === 0 ? size / 2 : size / 4.5;
      const angle = (Math.PI / 5) * i - Math.PI / 2;
      points.push(`${(x + radius * Math.cos(angle)).toFixed(1)},${(y + radius * Math.sin(angle)).toFixed(1)}`);
    }
    return `<polygon points="${points.join(' ')}" fill="${fill}"/>`;
  },
  ring: (x, y, size, fill) => `<circle cx="${x}" cy="${y}" r="${size / 2 - 6}" fill="none" stroke="${fill}" stroke-width="12"/>`,
};
export const MARK_COLOURS = { circle: '#FF4930', square: '#0636F9', triangle: '#1CC78D', diamond: '#8E6CEF', star: '#F58E3B', ring: '#E84393' };
