// Browser-storage keys shared by the pages.

// Session store: "1" laboratory, "2" clinic, "-1" none.
export const IDENTITY = 'identity';

// Local store: JSON text of { account, token } of the last login.
export const USER_INFO = 'userInfo';
