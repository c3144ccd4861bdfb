import { useState } from 'react';
import { useNewestLoad } from '../../hooks/use-newest-load';
import { getUiLanguage } from '../../i18n';
import { errorText } from '../../rules/error-text';
import { getSoftwareInstallInfo } from '../../shell/commands';
import { toast } from '../../shell/feedback';
import { offersStart } from './success-rules';

export type Offer = 'start' | 'finish';

// What the finish page offers: to start the main application of the package, or (without
// one, or when the list cannot be had) just to finish; null until the core has answered.
export function useStartOffer(): Offer | null {
  const [offer, setOffer] = useState<Offer | null>(null);
  useNewestLoad(async (ticket) => {
    try {
      const list = await getSoftwareInstallInfo(getUiLanguage());
      if (ticket.isCurrent()) setOffer(offersStart(list) ? 'start' : 'finish');
    } catch (error) {
      if (!ticket.isCurrent()) return;
      toast.error(errorText(error));
      setOffer('finish');
    }
  });
  return offer;
}
