import { lazy, Suspense } from 'react';
import { createHashRouter, Outlet } from 'react-router-dom';
import { OfflineSoftwarePage } from '../pages/offline-software/offline-software-page';
import { PATHS } from './paths';
import { Shell } from './shell';

// Every run opens on the offline page, so only its code is parsed before the first paint;
// the other pages are separate files, fetched as soon as the first page is up, so a move to
// one of them finds its code in place.
const loadOnlineSoftware = () => import('../pages/online-software/online-software-page');
const loadOnlineIdentify = () => import('../pages/online-identify/online-identify-page');
const loadInstall = () => import('../pages/install/install-page');
const loadLogin = () => import('../pages/login/login-page');
const loadSuccess = () => import('../pages/success/success-page');

const OnlineSoftwarePage = lazy(() => loadOnlineSoftware().then((m) => ({ default: m.OnlineSoftwarePage })));
const OnlineIdentifyPage = lazy(() => loadOnlineIdentify().then((m) => ({ default: m.OnlineIdentifyPage })));
const InstallPage = lazy(() => loadInstall().then((m) => ({ default: m.InstallPage })));
const LoginPage = lazy(() => loadLogin().then((m) => ({ default: m.LoginPage })));
const SuccessPage = lazy(() => loadSuccess().then((m) => ({ default: m.SuccessPage })));

export function loadLaterPages(): Promise<unknown> {
  return Promise.all([loadOnlineSoftware(), loadOnlineIdentify(), loadInstall(), loadLogin(), loadSuccess()]);
}

function Frame() {
  return (
    <Shell>
      <Suspense fallback={null}>
        <Outlet />
      </Suspense>
    </Shell>
  );
}

// The one route table. Unknown fragments fall back to the first page.
export const router = createHashRouter([
  {
    element: <Frame />,
    children: [
      { path: PATHS.offlineSoftware, element: <OfflineSoftwarePage /> },
      { path: PATHS.onlineSoftware, element: <OnlineSoftwarePage /> },
      { path: PATHS.onlineIdentify, element: <OnlineIdentifyPage /> },
      { path: PATHS.install, element: <InstallPage /> },
      { path: PATHS.login, element: <LoginPage /> },
      { path: PATHS.success, element: <SuccessPage /> },
      { path: '*', element: <OfflineSoftwarePage /> },
    ],
  },
]);
