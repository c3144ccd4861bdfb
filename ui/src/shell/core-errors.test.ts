import { afterEach, describe, expect, it } from 'vitest';
import { setUiLanguage } from '../i18n';
import { errorText } from '../rules/error-text';

afterEach(async () => {
  await setUiLanguage('en');
});

describe('core errors as the user reads them', () => {
  it.each([
    [
      'Path invalid',
      'The installation folder cannot be used. Please choose another folder.',
      '无法使用该安装路径，请选择其他文件夹。',
    ],
    [
      '安装路径不可用',
      'The installation folder cannot be used. Please choose another folder.',
      '无法使用该安装路径，请选择其他文件夹。',
    ],
    [
      'Work path not found',
      'The installation files were not found. Please start the installer again from its folder.',
      '未找到安装文件，请从安装程序所在的文件夹重新启动它。',
    ],
    [
      'Permission denied (os error 13)',
      'Access was denied. Please run the installer as an administrator or choose another folder.',
      '访问被拒绝，请以管理员身份运行安装程序或选择其他文件夹。',
    ],
    [
      'The system cannot find the file specified. (os error 2)',
      'A file that is needed was not found. Please install the software again.',
      '未找到所需的文件，请重新安装软件。',
    ],
    [
      'No space left on device (os error 28)',
      'The disk is full. Please free some space or choose another folder.',
      '磁盘空间已满，请释放空间或选择其他文件夹。',
    ],
    [
      'Text file busy (os error 26)',
      'The system reported error 26. Please try again; if it happens again, restart the computer.',
      '系统报告错误 26，请重试；如仍失败，请重启电脑。',
    ],
    ['BACKEND.MISSING_REGISTRY', 'Missing registry', '缺失注册表'],
  ])('%s', async (core, english, chinese) => {
    expect(errorText(core)).toBe(english);
    await setUiLanguage('zh');
    expect(errorText(core)).toBe(chinese);
  });

  it("passes a message the core wrote for people, and the cloud's msg, through unchanged", () => {
    expect(errorText('Failed: C:\\VELK\\a.exe exited with 3')).toBe('Failed: C:\\VELK\\a.exe exited with 3');
    expect(errorText({ code: 564, msg: 'Incorrect password' })).toBe('Incorrect password');
  });
});
