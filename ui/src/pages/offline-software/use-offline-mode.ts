import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { useNewestLoad } from '../../hooks/use-newest-load';
import { errorText } from '../../rules/error-text';
import { isOnlineMode } from '../../shell/commands';
import { toast } from '../../shell/feedback';
import { PATHS } from '../../shell/paths';

// Whether this run is an offline one. In online mode the page hands over to the online
// selection page at once; until the mode is known (or when the query fails) it is false.
export function useOfflineMode(): boolean {
  const navigate = useNavigate();
  const [offline, setOffline] = useState(false);
  useNewestLoad(async (ticket) => {
    try {
      const online = await isOnlineMode();
      if (!ticket.isCurrent()) return;
      if (online) void navigate(PATHS.onlineSoftware);
      else setOffline(true);
    } catch (error) {
      if (ticket.isCurrent()) toast.error(errorText(error));
    }
  });
  return offline;
}
