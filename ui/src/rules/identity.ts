import { CLINIC_ID, LAB_ID } from '../shell/commands';

// The session-store identity that a set of product ids stands for: the clinic application
// wins over the laboratory application, and neither gives "-1".
export function identityForIds(ids: readonly number[]): '1' | '2' | '-1' {
  if (ids.includes(CLINIC_ID)) return '2';
  if (ids.includes(LAB_ID)) return '1';
  return '-1';
}

export const isMainApplication = (id: number) => id === LAB_ID || id === CLINIC_ID;
