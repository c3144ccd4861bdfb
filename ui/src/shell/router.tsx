import { createHashRouter, Outlet } from 'react-router-dom';
import { InstallPage } from '../pages/install/install-page';
import { LoginPage } from '../pages/login/login-page';
import { OfflineSoftwarePage } from '../pages/offline-software/offline-software-page';
import { OnlineIdentifyPage } from '../pages/online-identify/online-identify-page';
import { OnlineSoftwarePage } from '../pages/online-software/online-software-page';
import { SuccessPage } from '../pages/success/success-page';
import { PATHS } from './paths';
import { Shell } from './shell';

function Frame() {
  return (
    <Shell>
      <Outlet />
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
