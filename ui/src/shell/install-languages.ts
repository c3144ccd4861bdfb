// The installation languages the selection pages offer (value sent to the core, label shown
// as is), and the preset derived from the operating system's language tag.

export interface InstallLanguage {
  value: string;
  label: string;
}

export const INSTALL_LANGUAGES: readonly InstallLanguage[] = [
  { value: 'zh', label: '简体中文' },
  { value: 'zht', label: '繁体中文' },
  { value: 'en', label: 'English' },
  { value: 'ko', label: '한국어' },
  { value: 'de', label: 'Deutsch' },
  { value: 'fr', label: 'Français' },
  { value: 'pt', label: 'Português' },
  { value: 'ja', label: '日本語' },
  { value: 'es', label: 'Español' },
  { value: 'it', label: 'Italiano' },
  { value: 'ru', label: 'Русский' },
];

const TRADITIONAL_CHINESE_PREFIXES = ['zh-tw', 'zh-hant', 'zh-hk', 'zh-mo'];
const SAME_CODE_PREFIXES = ['ko', 'de', 'fr', 'pt', 'ja', 'es', 'it', 'ru'];

// Maps a system language tag ("zh-HK", "pt-BR", ...) to an installation language; the first
// matching prefix rule wins, so Traditional Chinese regions are tested before plain "zh".
export function installLanguageFromSystem(tag: string): string {
  const lower = tag.toLowerCase();
  if (TRADITIONAL_CHINESE_PREFIXES.some((prefix) => lower.startsWith(prefix))) return 'zht';
  if (lower.startsWith('zh')) return 'zh';
  const same = SAME_CODE_PREFIXES.find((prefix) => lower.startsWith(prefix));
  return same ?? 'en';
}
