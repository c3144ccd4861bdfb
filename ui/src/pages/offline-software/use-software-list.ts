import { useState } from 'react';
import { useNewestLoad } from '../../hooks/use-newest-load';
import { getUiLanguage } from '../../i18n';
import { errorText } from '../../rules/error-text';
import { getSoftwareInstallInfo, type SoftwareInstallInfo } from '../../shell/commands';
import { toast } from '../../shell/feedback';
import { skipShownFor } from './skip-rule';

// The applications of install.json, once `offline` says the run is offline, in the UI
// language of that moment and again after each UI-language change (only the newest answer
// lands). Once shown, Skip stays for as long as the page is.
export function useSoftwareList(offline: boolean) {
  const [list, setList] = useState<SoftwareInstallInfo[]>([]);
  const [skipShown, setSkipShown] = useState(false);
  useNewestLoad(
    async (ticket) => {
      try {
        const answer = await getSoftwareInstallInfo(getUiLanguage());
        if (!ticket.isCurrent()) return;
        setList(answer);
        if (skipShownFor(answer)) setSkipShown(true);
      } catch (error) {
        if (ticket.isOpen()) toast.error(errorText(error));
      }
    },
    { enabled: offline, followUiLanguage: true },
  );
  return { list, setList, skipShown };
}
