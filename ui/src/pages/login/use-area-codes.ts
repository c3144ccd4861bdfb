import { useState } from 'react';
import { getAreaCodes, type AreaCodeValue } from '../../cloud/api';
import { useNewestLoad } from '../../hooks/use-newest-load';
import { areaCodeOptions, hasAreaCode, type AreaCodeLoad, type AreaCodeOption, type View } from './account-rules';

// The area codes of a view: loaded when the view is entered, the first one chosen. A failed
// load leaves the list empty without a message, but the select offers to load them again
// (`reload`), so a phone user is not stuck at "No mobile area code selected".
export function useAreaCodes(view: View) {
  const [options, setOptions] = useState<AreaCodeOption[]>([]);
  const [areaCode, setAreaCode] = useState<AreaCodeValue | null>(null);
  const [load, setLoad] = useState<AreaCodeLoad>('loading');
  const loadAgain = useNewestLoad(
    async (ticket) => {
      try {
        const entries = await getAreaCodes();
        if (!ticket.isCurrent()) return;
        const loaded = areaCodeOptions(entries);
        setOptions(loaded);
        setAreaCode(loaded[0]?.value ?? null);
        setLoad('loaded');
      } catch {
        if (ticket.isCurrent()) setLoad('failed');
      }
    },
    { enabled: hasAreaCode(view) },
  );
  const reload = () => {
    setLoad('loading');
    loadAgain();
  };
  return { options, areaCode, setAreaCode, load, reload };
}
