import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../../i18n';
import { installErrorText } from './install-error';

afterEach(async () => {
  await setUiLanguage('en');
});

const CJK = /[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef]/;

describe('the install error dialog', () => {
  it.each([
    [
      'an installer exit code',
      '安装失败，code: 2',
      'Taborin Lab 2025',
      'The installer of Taborin Lab 2025 ended with code 2. Please run the installation again; if it fails again, restart the computer and try once more.',
      'Taborin Lab 2025的安装程序以代码 2 结束。请重新安装；如仍失败，请重启电脑后再试一次。',
    ],
    [
      'a negative exit code',
      '安装失败，code: -1073741819',
      'Quince',
      'The installer of Quince ended with code -1073741819. Please run the installation again; if it fails again, restart the computer and try once more.',
      'Quince的安装程序以代码 -1073741819 结束。请重新安装；如仍失败，请重启电脑后再试一次。',
    ],
    [
      'an installer ended by a signal',
      '安装失败，signal: 9',
      'Quince',
      'The installer of Quince was stopped before it finished. Please run the installation again.',
      'Quince的安装程序在完成前被终止。请重新安装。',
    ],
    [
      'a full disk (Linux)',
      'No space left on device (os error 28)',
      'Taborin Lab 2025',
      'Installing Taborin Lab 2025 failed. The disk is full. Please free some space or choose another folder.',
      '安装Taborin Lab 2025失败。磁盘空间已满，请释放空间或选择其他文件夹。',
    ],
    [
      'a full disk (Windows)',
      'There is not enough space on the disk. (os error 112)',
      'Quince',
      'Installing Quince failed. The disk is full. Please free some space or choose another folder.',
      '安装Quince失败。磁盘空间已满，请释放空间或选择其他文件夹。',
    ],
    [
      'a folder that is not found',
      'Path not found. (os error 3)',
      'Quince',
      'Installing Quince failed. A file that is needed was not found. Please install the software again.',
      '安装Quince失败。未找到所需的文件，请重新安装软件。',
    ],
    [
      'another operating-system error',
      'Text file busy (os error 26)',
      'Quince',
      'Installing Quince failed. The system reported error 26. Please try again; if it happens again, restart the computer.',
      '安装Quince失败。系统报告错误 26，请重试；如仍失败，请重启电脑。',
    ],
    [
      'the online folder text',
      '安装路径不可用',
      'Quince',
      'Installing Quince failed. The installation folder cannot be used. Please choose another folder.',
      '安装Quince失败。无法使用该安装路径，请选择其他文件夹。',
    ],
    [
      'a BACKEND key',
      'BACKEND.NETWORK_ERROR',
      'Quince',
      'Install Quince failed, error code: Network error',
      '安装Quince失败，错误代码：网络连接失败',
    ],
    [
      'a fixed core text',
      'Zip file is empty: C:\\Download\\VELKLumora\\VELK 技工所_3.5.0\\pkg.zip',
      'VELK 技工所',
      'Installing VELK 技工所 failed. Please run the installation again; if it fails again, give the details below to support.',
      '安装VELK 技工所失败。请重新安装；如仍失败，请将下方的详细信息提供给技术支持。',
    ],
    [
      'an unknown key-like text',
      'BACKEND.SOMETHING_NEW',
      'Quince',
      'Installing Quince failed. Please run the installation again; if it fails again, give the details below to support.',
      '安装Quince失败。请重新安装；如仍失败，请将下方的详细信息提供给技术支持。',
    ],
    [
      'no application yet',
      '安装失败，code: 5',
      '',
      'The installer of the software ended with code 5. Please run the installation again; if it fails again, restart the computer and try once more.',
      '软件的安装程序以代码 5 结束。请重新安装；如仍失败，请重启电脑后再试一次。',
    ],
  ])('%s', async (_, error, name, english, chinese) => {
    const inEnglish = installErrorText(error, name);
    expect(inEnglish).toEqual({ content: english, details: error });
    // The core's Chinese texts never reach the English sentence; only the name may hold Chinese.
    expect(CJK.test(inEnglish.content.replace(name, ''))).toBe(false);
    await setUiLanguage('zh');
    expect(installErrorText(error, name)).toEqual({ content: chinese, details: error });
  });
});
