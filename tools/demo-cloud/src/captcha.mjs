// The captcha service: challenges of four kinds and a tolerant check of the pointer track.
//
// Pictures are WIDTH x HEIGHT. The widget shows them scaled and reports the displayed sizes,
// so every answer is compared in picture units: a slider's final x (the last track point,
// in displayed pixels from where the drag began) times WIDTH / bgImageWidth.
//
//   SLIDER            the piece starts at x 0; solved when the slider moves it onto its gap.
//   ROTATE            the piece turns by x * 360 / bgImageWidth degrees; solved when that
//                     undoes the turn the piece was given.
//   CONCAT            the upper strip (templateImage) was rolled right; moving the slider
//                     rolls it back left; solved when the strip lines up with the picture.
//   WORD_IMAGE_CLICK  the template shows shapes in order; solved when the "click" points hit
//                     those shapes of the background in that order.
import { randomBytes, randomInt } from 'node:crypto';
import { dataUrl, HEIGHT, MARK_COLOURS, MARKS, PIECE, piecePath, randomScene, svg, WIDTH } from './pictures.mjs';

export const CAPTCHA_TYPES = ['SLIDER', 'ROTATE', 'CONCAT', 'WORD_IMAGE_CLICK'];

const CHALLENGE_TTL_MS = 2 * 60 * 1000;
const TOKEN_TTL_MS = 5 * 60 * 1000;
const SLIDE_TOLERANCE = 0.02 * WIDTH;
const ANGLE_TOLERANCE = 8;
const CLICK_TOLERANCE = 36;

const id = () => randomBytes(12).toString('hex');

function slider() {
  const gapX = randomInt(180, WIDTH - PIECE - 10);
  const gapY = randomInt(10, HEIGHT - PIECE - 10);
  const scene = randomScene('s');
  const hole = `<path d="${piecePath(gapX, gapY)}" fill="rgba(0,0,0,0.45)" stroke="#fff" stroke-width="2"/>`;
  const template = svg(
    PIECE,
    HEIGHT,
    `<defs><clipPath id="p"><path d="${piecePath(0, gapY)}"/></clipPath></defs>` +
      `<g clip-path="url(#p)"><g transform="translate(${-gapX} 0)">${scene}</g></g>` +
      `<path d="${piecePath(0, gapY)}" fill="none" stroke="#fff" stroke-width="3"/>`,
  );
  return {
    pictures: { backgroundImage: dataUrl(svg(WIDTH, HEIGHT, scene + hole)), templateImage: dataUrl(template) },
    answer: { offset: gapX },
  };
}

function rotate() {
  const radius = 100;
  const [cx, cy] = [WIDTH / 2, HEIGHT / 2];
  const turn = randomInt(40, 280);
  const scene = randomScene('r');
  const background = svg(WIDTH, HEIGHT, scene + `<circle cx="${cx}" cy="${cy}" r="${radius}" fill="#EDEEF0" stroke="#fff" stroke-width="3"/>`);
  const template = svg(
    2 * radius,
    2 * radius,
    `<defs><clipPath id="d"><circle cx="${radius}" cy="${radius}" r="${radius}"/></clipPath></defs>` +
      `<g clip-path="url(#d)"><g transform="rotate(${-turn} ${radius} ${radius}) translate(${radius - cx} ${radius - cy})">${scene}</g></g>`,
  );
  return {
    pictures: { backgroundImage: dataUrl(background), templateImage: dataUrl(template) },
    answer: { angle: turn },
  };
}

function concat() {
  const strip = randomInt(110, 170);
  const shift = randomInt(90, 450);
  const scene = randomScene('c');
  const template = svg(
    WIDTH,
    strip,
    `<g transform="translate(${shift} 0)">${scene}</g><g transform="translate(${shift - WIDTH} 0)">${scene}</g>`,
  );
  return {
    pictures: { backgroundImage: dataUrl(svg(WIDTH, HEIGHT, scene)), templateImage: dataUrl(template) },
    answer: { offset: shift },
  };
}

function wordClick() {
  const names = Object.keys(MARKS).sort(() => randomInt(3) - 1).slice(0, 4);
  const size = 64;
  const placed = [];
  while (placed.length < names.length) {
    const x = randomInt(50, WIDTH - 50);
    const y = randomInt(50, HEIGHT - 50);
    if (placed.every((p) => Math.hypot(p.x - x, p.y - y) > 110)) placed.push({ x, y });
  }
  const marks = names.map((name, i) => MARKS[name](placed[i].x, placed[i].y, size, MARK_COLOURS[name])).join('');
  const order = [0, 1, 2]; // the fourth shape is a decoy
  const template = svg(
    order.length * 60,
    60,
    '<rect width="100%" height="100%" fill="#fff"/>' +
      order.map((k, i) => MARKS[names[k]](30 + i * 60, 30, 40, MARK_COLOURS[names[k]])).join(''),
  );
  return {
    pictures: { backgroundImage: dataUrl(svg(WIDTH, HEIGHT, randomScene('w') + `<rect width="100%" height="100%" fill="#fff" fill-opacity="0.45"/>` + marks)), templateImage: dataUrl(template) },
    answer: { points: order.map((k) => placed[k]) },
  };
}

const MAKERS = { SLIDER: slider, ROTATE: rotate, CONCAT: concat, WORD_IMAGE_CLICK: wordClick };

function isNumber(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

// Checks that the track looks like one human gesture and returns its points, or null.
function wellFormedTrack(data, type) {
  if (!data || typeof data !== 'object') return null;
  const { bgImageWidth, bgImageHeight, startTime, stopTime, trackList } = data;
  if (![bgImageWidth, bgImageHeight, startTime, stopTime].every(isNumber) || bgImageWidth <= 0) return null;
  if (stopTime < startTime || !Array.isArray(trackList) || trackList.length === 0) return null;
  const points = trackList.filter((p) => p && isNumber(p.x) && isNumber(p.y) && isNumber(p.t) && typeof p.type === 'string');
  if (points.length !== trackList.length) return null;
  for (let i = 1; i < points.length; i++) if (points[i].t < points[i - 1].t) return null;
  if (type === 'WORD_IMAGE_CLICK') return points.every((p) => p.type === 'click') ? points : null;
  // A slide: pressed, moved at least once, released.
  if (points[0].type !== 'down' || points.at(-1).type !== 'up') return null;
  if (!points.some((p) => p.type === 'move')) return null;
  return points;
}

function solved(challenge, data) {
  const points = wellFormedTrack(data, challenge.type);
  if (!points) return false;
  const scale = WIDTH / data.bgImageWidth;
  const { answer } = challenge;
  switch (challenge.type) {
    case 'SLIDER':
    case 'CONCAT':
      return Math.abs(points.at(-1).x * scale - answer.offset) <= SLIDE_TOLERANCE;
    case 'ROTATE': {
      const angle = (points.at(-1).x * 360) / data.bgImageWidth;
      return Math.abs(angle - answer.angle) <= ANGLE_TOLERANCE;
    }
    default:
      return (
        points.length === answer.points.length &&
        points.every((p, i) => Math.hypot(p.x * scale - answer.points[i].x, p.y * scale - answer.points[i].y) <= CLICK_TOLERANCE)
      );
  }
}

export function createCaptchaService({ types = CAPTCHA_TYPES, now = Date.now } = {}) {
  let kinds = [...types];
  const challenges = new Map();
  const tokens = new Map();
  let last = null;

  const sweep = () => {
    const t = now();
    for (const [key, c] of challenges) if (c.expires < t) challenges.delete(key);
    for (const [key, expires] of tokens) if (expires < t) tokens.delete(key);
  };

  return {
    setTypes(list) {
      const wanted = list.filter((t) => CAPTCHA_TYPES.includes(t));
      if (wanted.length === 0) throw new Error(`no known captcha type in ${JSON.stringify(list)}`);
      kinds = wanted;
    },

    generate() {
      sweep();
      const type = kinds[randomInt(kinds.length)];
      const { pictures, answer } = MAKERS[type]();
      const challenge = { id: id(), type, answer, expires: now() + CHALLENGE_TTL_MS };
      challenges.set(challenge.id, challenge);
      last = challenge;
      return { type, id: challenge.id, ...pictures };
    },

    // One attempt per challenge. Answers { ok, token } or { ok: false, expired }.
    check(challengeId, data) {
      sweep();
      const challenge = challenges.get(challengeId);
      if (!challenge) return { ok: false, expired: true };
      challenges.delete(challengeId);
      if (!solved(challenge, data)) return { ok: false, expired: false };
      const token = id();
      tokens.set(token, now() + TOKEN_TTL_MS);
      return { ok: true, token };
    },

    // A token is good for one verification code.
    consumeToken(token) {
      sweep();
      if (typeof token !== 'string' || !tokens.has(token)) return false;
      tokens.delete(token);
      return true;
    },

    // For tests: the newest challenge and where its answer lies, as fractions of the picture.
    lastChallenge() {
      if (!last) return null;
      const { id: challengeId, type, answer } = last;
      const solution =
        type === 'ROTATE'
          ? { angle: answer.angle, sliderFraction: answer.angle / 360 }
          : type === 'WORD_IMAGE_CLICK'
            ? { points: answer.points.map((p) => ({ xFraction: p.x / WIDTH, yFraction: p.y / HEIGHT })) }
            : { sliderFraction: answer.offset / WIDTH };
      return { id: challengeId, type, width: WIDTH, height: HEIGHT, solution };
    },
  };
}
