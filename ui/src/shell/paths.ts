// The app's routes; they live in the address fragment ("#/login").
export const PATHS = {
  offlineSoftware: '/',
  onlineSoftware: '/onlineSoftware',
  onlineIdentify: '/onlineIdentify',
  install: '/install',
  login: '/login',
  success: '/success',
} as const;
