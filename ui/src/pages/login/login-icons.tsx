// Icons of the account pages: the view switches (32px) and the password eye (20px).

const STROKE = '#5D6C89';

export function PhoneIcon() {
  return (
    <svg width="32" height="32" viewBox="0 0 32 32" fill="none" aria-hidden="true">
      <rect x="9" y="3.5" width="14" height="25" rx="3" stroke={STROKE} strokeWidth="1.8" />
      <path d="M13.5 7h5" stroke={STROKE} strokeWidth="1.8" strokeLinecap="round" />
      <circle cx="16" cy="24" r="1.4" fill={STROKE} />
    </svg>
  );
}

export function LockIcon() {
  return (
    <svg width="32" height="32" viewBox="0 0 32 32" fill="none" aria-hidden="true">
      <rect x="6.5" y="14" width="19" height="14" rx="3" stroke={STROKE} strokeWidth="1.8" />
      <path d="M10.5 14V10a5.5 5.5 0 0 1 11 0v4" stroke={STROKE} strokeWidth="1.8" />
      <path d="M16 19.5v3" stroke={STROKE} strokeWidth="1.8" strokeLinecap="round" />
    </svg>
  );
}

export function PersonIcon() {
  return (
    <svg width="32" height="32" viewBox="0 0 32 32" fill="none" aria-hidden="true">
      <circle cx="16" cy="11" r="5.5" stroke={STROKE} strokeWidth="1.8" />
      <path
        d="M5.5 28c1.2-5.6 5.4-8.5 10.5-8.5S25.3 22.4 26.5 28"
        stroke={STROKE}
        strokeWidth="1.8"
        strokeLinecap="round"
      />
    </svg>
  );
}

// Shown while the password is hidden: press to see it.
export function EyeIcon() {
  return (
    <svg width="20" height="20" viewBox="0 0 20 20" fill="none" aria-hidden="true">
      <path
        d="M1.5 10S4.6 4.5 10 4.5 18.5 10 18.5 10 15.4 15.5 10 15.5 1.5 10 1.5 10z"
        stroke={STROKE}
        strokeWidth="1.5"
        strokeLinejoin="round"
      />
      <circle cx="10" cy="10" r="2.6" stroke={STROKE} strokeWidth="1.5" />
    </svg>
  );
}

// Shown while the password is visible: press to hide it again.
export function EyeOffIcon() {
  return (
    <svg width="20" height="20" viewBox="0 0 20 20" fill="none" aria-hidden="true">
      <path
        d="M1.5 10S4.6 4.5 10 4.5 18.5 10 18.5 10 15.4 15.5 10 15.5 1.5 10 1.5 10z"
        stroke={STROKE}
        strokeWidth="1.5"
        strokeLinejoin="round"
      />
      <circle cx="10" cy="10" r="2.6" stroke={STROKE} strokeWidth="1.5" />
      <path d="M3 17 17 3" stroke={STROKE} strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  );
}
