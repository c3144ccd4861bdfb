import { describe, expect, it } from 'vitest';
import { CLINIC_IDENTITY, identityAfterArrow, itemsForIdentity, LAB_IDENTITY } from './identity-rules';
import { identityPictures } from './online-identify-page';

describe('identity page', () => {
  const items = [191, 221, 3].map((id) => ({ id, logo: '', name: `P${id}`, version: '1', package: `p${id}` }));

  it('drops the clinic application for a laboratory and the laboratory application for a clinic', () => {
    expect(itemsForIdentity(items, 1).map((i) => i.id)).toEqual([221, 3]);
    expect(itemsForIdentity(items, 2).map((i) => i.id)).toEqual([191, 3]);
  });

  it.each([
    ['en', /lab-en/, /clinic-en/],
    ['zh', /lab-zh/, /clinic-zh/],
    ['de', /lab-zh/, /clinic-zh/],
    ['EN', /lab-zh/, /clinic-zh/],
  ])('UI language %s shows the matching pictures', (language, lab, clinic) => {
    const pictures = identityPictures(language);
    expect(pictures.lab).toMatch(lab);
    expect(pictures.clinic).toMatch(clinic);
  });
});

describe('identity choice by arrow keys', () => {
  it.each([
    ['ArrowRight', LAB_IDENTITY, CLINIC_IDENTITY],
    ['ArrowDown', LAB_IDENTITY, CLINIC_IDENTITY],
    ['ArrowRight', CLINIC_IDENTITY, LAB_IDENTITY],
    ['ArrowLeft', LAB_IDENTITY, CLINIC_IDENTITY],
    ['ArrowUp', CLINIC_IDENTITY, LAB_IDENTITY],
    ['Enter', LAB_IDENTITY, null],
    ['a', CLINIC_IDENTITY, null],
  ] as const)('%s from %i moves to %s', (key, focused, expected) => {
    expect(identityAfterArrow(key, focused)).toBe(expected);
  });
});
