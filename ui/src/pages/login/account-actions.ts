// What the account pages' buttons do: the checks, the core's device facts, the cloud calls
// and the toasts. Each action reports whether the page may move on.
import {
  createLabCompany,
  passwordLogin,
  register,
  sendEmailVerifyCodeV2,
  sendPhoneVerifyCodeV3,
  updatePasswordByVerificationCode,
  verifyLogin,
  type LoginAnswer,
} from '../../cloud/api';
import { requestCaptchaToken } from '../../cloud/captcha/captcha';
import { errorText } from '../../rules/error-text';
import { getCpuId, getHostname, getIdentity } from '../../shell/commands';
import { toast } from '../../shell/feedback';
import { writeLogin } from '../../shell/storage';
import {
  areaCodeOrEmpty,
  codeLoginWarning,
  companyNameFor,
  isPhoneForPasswordLogin,
  passwordLoginWarning,
  registerWarning,
  resetPasswordWarning,
  sendCodeWarning,
  VIEWS,
  type AccountFields,
  type View,
} from './account-rules';

const LABORATORY = 1;

interface Device {
  cpuId: string | null;
  hostName: string;
}

// The processor id and the host name go with every login; either failing is shown as the
// core's text.
async function deviceOrWarn(): Promise<Device | null> {
  try {
    const cpuId = await getCpuId();
    const hostName = await getHostname();
    return { cpuId, hostName };
  } catch (error) {
    toast.warning(errorText(error));
    return null;
  }
}

// Password login (view 1) or code login (view 2). On success the login is stored and the
// caller goes on to the finish page.
export async function logIn(view: View, fields: AccountFields): Promise<boolean> {
  const warning = view === VIEWS.passwordLogin ? passwordLoginWarning(fields) : codeLoginWarning(fields);
  if (warning) {
    toast.warning(warning);
    return false;
  }
  const device = await deviceOrWarn();
  if (!device) return false;

  let answer: LoginAnswer;
  try {
    answer =
      view === VIEWS.passwordLogin
        ? await passwordLogin(
            device.cpuId,
            device.hostName,
            fields.account.trim(),
            fields.password.trim(),
            isPhoneForPasswordLogin(fields.account),
          )
        : await verifyLogin(device.cpuId, device.hostName, fields.account, fields.code ?? '', fields.phone === true);
  } catch (error) {
    toast.warning(errorText(error));
    return false;
  }
  writeLogin(fields.account, answer?.accessToken ?? '');
  toast.success('TIPS.LOGIN_SUCCESS');
  return true;
}

// The code field's action on views 2 to 4: the captcha first, then the code by SMS or by
// e-mail. A closed captcha is the user's choice and gets no message; any other failure gets
// one text, whatever the service said.
export async function sendVerificationCode(fields: AccountFields, captchaAnchor: HTMLElement | null): Promise<boolean> {
  const warning = sendCodeWarning(fields);
  if (warning) {
    toast.warning(warning);
    return false;
  }
  try {
    const token = await requestCaptchaToken(captchaAnchor);
    if (token === '') return false;
    if (fields.phone) await sendPhoneVerifyCodeV3(fields.areaCode!, fields.account, token);
    else await sendEmailVerifyCodeV2(fields.account, token);
  } catch {
    toast.error('WARN.SEND_CODE_FAILED');
    return false;
  }
  toast.success('TIPS.SEND_CODE_SUCCESS');
  return true;
}

// View 3's confirm button; true when the password was changed.
export async function resetPassword(fields: AccountFields): Promise<boolean> {
  const warning = resetPasswordWarning(fields);
  if (warning) {
    toast.warning(warning);
    return false;
  }
  try {
    await updatePasswordByVerificationCode(
      areaCodeOrEmpty(fields.areaCode),
      fields.account,
      fields.password,
      fields.code ?? '',
      fields.phone === true,
    );
  } catch {
    toast.error('WARN.UPDATE_FAILED');
    return false;
  }
  toast.success('TIPS.UPDATE_SUCCESS');
  return true;
}

type CompanyOutcome = 'done' | 'failed';

// A laboratory gets its company right away, through a login of its own whose token is used
// for this one call and then forgotten. Without the device facts the step is skipped
// rather than failed.
async function createCompanyForLaboratory(fields: AccountFields): Promise<CompanyOutcome> {
  try {
    if ((await getIdentity()) !== LABORATORY) return 'done';
  } catch {
    return 'failed';
  }
  const device = await deviceOrWarn();
  if (!device) return 'done';
  try {
    const phone = fields.phone === true;
    const session = await passwordLogin(device.cpuId, device.hostName, fields.account, fields.password, phone);
    await createLabCompany(fields.account, phone, companyNameFor(fields.account), session?.accessToken ?? '');
    return 'done';
  } catch {
    return 'failed';
  }
}

// View 4's register button; true when the account exists now (with or without a company).
export async function registerAccount(fields: AccountFields): Promise<boolean> {
  const warning = registerWarning(fields);
  if (warning) {
    toast.warning(warning);
    return false;
  }
  const phone = fields.phone === true;
  try {
    await register(fields.account, fields.password, fields.code ?? '', areaCodeOrEmpty(fields.areaCode), phone);
  } catch (error) {
    toast.error(errorText(error));
    return false;
  }
  const outcome = await createCompanyForLaboratory(fields);
  toast.success(outcome === 'done' ? 'TIPS.REGISTER_SUCCESS' : 'TIPS.REGISTER_SUCCESS2');
  return true;
}
