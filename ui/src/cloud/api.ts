// The cloud operations the pages use. Each resolves with the envelope's `data` or rejects
// with a CloudError (see client.ts).
import { cloudRequest } from './client';

export interface CatalogueProduct {
  id: number;
  name: string;
  smallIntroduce: string;
  logo: string;
  versionName: string;
  packageUrl: string;
  isMust?: unknown;
}

// Area codes and ids go out with the type the service or the core gave them.
export type AreaCodeValue = string | number;

export interface AreaCode {
  internationalAreaCode: AreaCodeValue;
  [field: string]: unknown;
}

export interface LoginAnswer {
  accessToken: string;
  [field: string]: unknown;
}

const PHONE_ACCOUNT = 1;
const EMAIL_ACCOUNT = 2;

const accountType = (phone: boolean) => (phone ? PHONE_ACCOUNT : EMAIL_ACCOUNT);

// The catalogue answers in English for "en" and in Chinese for every other UI language.
export const acceptLanguage = (uiLanguage: string) => (uiLanguage === 'en' ? 'en' : 'zh-cn');

function deviceHeaders(cpuId: string | null, hostName: string): Record<string, string> {
  return {
    source: 'PC:SOFTWARE',
    mac: cpuId ?? '',
    deviceName: encodeURIComponent(hostName),
  };
}

export function passwordLogin(
  cpuId: string | null,
  hostName: string,
  username: string,
  password: string,
  phone: boolean,
) {
  return cloudRequest<LoginAnswer>({
    method: 'POST',
    path: '/auth/auth/v3/token',
    headers: deviceHeaders(cpuId, hostName),
    body: { grantType: 'password', accountType: accountType(phone), username, password },
  });
}

// Code login sends the code as the password, with the phone grant for e-mail accounts too.
export function verifyLogin(cpuId: string | null, hostName: string, username: string, code: string, phone: boolean) {
  return cloudRequest<LoginAnswer>({
    method: 'POST',
    path: '/auth/auth/v3/token',
    headers: deviceHeaders(cpuId, hostName),
    body: { grantType: 'verification_code_phone', accountType: accountType(phone), username, password: code },
  });
}

export function getAreaCodes() {
  return cloudRequest<AreaCode[]>({ method: 'GET', path: '/account/sysCountries/getAllCountries' });
}

export function sendPhoneVerifyCodeV3(areaCode: AreaCodeValue, phone: string, captchaToken: string) {
  return cloudRequest<unknown>({
    method: 'POST',
    path: '/account/account/VerificationCode/sendPhoneVerificationCodeV3',
    body: { areaCode, phone, token: captchaToken },
  });
}

export function sendEmailVerifyCodeV2(email: string, captchaToken: string) {
  return cloudRequest<unknown>({
    method: 'POST',
    path: 'account/account/VerificationCode/sendEmailVerificationCodeV2',
    body: { email, token: captchaToken },
  });
}

export function updatePasswordByVerificationCode(
  areaCode: AreaCodeValue,
  account: string,
  password: string,
  code: string,
  phone: boolean,
) {
  return cloudRequest<unknown>({
    method: 'POST',
    path: '/auth/auth/updatePasswordByVerificationCode',
    body: {
      account,
      accountType: accountType(phone),
      areaCode: phone ? areaCode : '',
      password,
      verificationCode: code,
    },
  });
}

export function register(account: string, password: string, code: string, areaCode: AreaCodeValue, phone: boolean) {
  return cloudRequest<unknown>({
    method: 'POST',
    path: '/auth/auth/v3/register',
    body: {
      accountType: accountType(phone),
      account,
      password,
      verificationCode: code,
      areaCode: phone ? areaCode : null,
    },
  });
}

export function createLabCompany(account: string, phone: boolean, companyName: string, accessToken: string) {
  return cloudRequest<unknown>({
    method: 'POST',
    path: '/house/account/addCompany',
    headers: { source: 'ORVALE_2025', token: accessToken },
    body: { name: companyName, phone: phone ? account : null, email: phone ? null : account },
  });
}

export function getOnlineSoftwares(ids: number[], uiLanguage: string) {
  return cloudRequest<CatalogueProduct[]>({
    method: 'POST',
    path: '/open/official/sysProduct/getOnlineProductByIds',
    headers: { 'Accept-Language': acceptLanguage(uiLanguage) },
    body: ids,
  });
}

export function getCombinationProductByProductIds(ids: number[], uiLanguage: string) {
  return cloudRequest<CatalogueProduct[]>({
    method: 'POST',
    path: '/open/official/sysProduct/getCombinationProductByProductIds',
    headers: { 'Accept-Language': acceptLanguage(uiLanguage) },
    body: ids,
  });
}

export function getCombinationProducts(
  productId: number | null,
  releaseId: number | null,
  solutionId: number | null,
  uiLanguage: string,
) {
  return cloudRequest<CatalogueProduct[]>({
    method: 'POST',
    path: '/open/official/sysProduct/getCombinationProducts',
    headers: { 'Accept-Language': acceptLanguage(uiLanguage) },
    body: { productId, versionId: releaseId, solutionId },
  });
}
