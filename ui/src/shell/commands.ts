// The core's commands as the pages call them. Each wrapper sends the command's named
// arguments exactly as the core spells them and resolves with its JSON result; a failure
// rejects with the core's error value (a text).
import { invoke } from './bridge';

export const LAB_ID = 221;
export const CLINIC_ID = 191;

export const LabelType = {
  INSTALLED: 1,
  NOT_INSTALLED: 2,
  NEED_INSTALL: 3,
  RECOMMEND: 4,
} as const;

export interface SoftwareInstallInfo {
  id: number;
  labelType: number;
  selected: boolean;
  name: string;
  desc: string;
  version: string;
  icon: string;
  disabled?: boolean;
}

export interface NeedInstallSoftware {
  id: number;
  version: string;
  package: string;
}

export interface NameConf {
  productId: number | null;
  releaseId: number | null;
  solutionId: number | null;
}

export interface OnlineInstallSoftware {
  id: number;
  logo: string;
  name: string;
  version: string;
  package: string;
  isMust?: unknown;
}

export interface InstallItem {
  id: number;
  logo: string;
  name: string;
  tips: string;
  progress: number | null;
  isOk: boolean;
  running: boolean;
}

// The newest install session of this run: "idle" before any, then running, done or failed
// with the items as it left them (and the failure text), until the next one starts.
export interface InstallSession {
  state: 'idle' | 'running' | 'done' | 'failed';
  items: InstallItem[];
  error: string | null;
}

// Events the core broadcasts.
export const INSTALL_ITEM_UPDATE = 'install_item_update';
export const INSTALL_ALL_DONE = 'install_all_done';
export const INSTALL_ERROR = 'install_error';
export const LANGUAGE = 'language';

export const isOnlineMode = () => invoke<boolean>('is_online');
export const isJsonConf = () => invoke<boolean>('is_json_conf');
export const getIdentity = () => invoke<number>('get_identity');
export const getSoftwareInstallInfo = (language: string) =>
  invoke<SoftwareInstallInfo[]>('get_software_install_info', { language });
export const getOnlineNeedInstallSoftwares = () => invoke<NeedInstallSoftware[]>('get_online_need_install_softwares');
export const getOnlineNameConf = () => invoke<NameConf>('get_online_name_conf');
export const getSoftwaresInstallStatus = (ids: number[]) =>
  invoke<Record<string, boolean>>('get_softwares_install_status', { ids });
export const setInstallPath = (path: string) => invoke<null>('set_install_path', { path });
export const startInstall = (installIds: number[], language: string) =>
  invoke<null>('start_install', { installIds, language });
// "onilneSoftwares" is the core's own spelling of the key.
export const startInstallOnline = (onlineSoftwares: OnlineInstallSoftware[], language: string) =>
  invoke<null>('start_install_online', { onilneSoftwares: onlineSoftwares, language });
export const getInstallItems = () => invoke<InstallItem[]>('get_install_items');
export const getInstallSession = () => invoke<InstallSession>('get_install_session');
export const startSoftware = (identity: number, token: string) => invoke<null>('start_software', { identity, token });
export const startSoftwareById = (id: number) => invoke<null>('start_software_by_id', { id });
export const getLanguage = () => invoke<string>('get_language');
export const changeLanguage = () => invoke<null>('change_language');
export const getLastPath = () => invoke<string | null>('get_last_path');
export const getCpuId = () => invoke<string | null>('get_cpu_id');
export const getHostname = () => invoke<string>('get_hostname');
export const getSysLanguage = () => invoke<string>('get_sys_language');
