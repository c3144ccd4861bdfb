import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { ArrowRightIcon } from './icons';
import './buttons.css';

type NativeButton = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'>;

function classes(...names: Array<string | false | undefined>): string {
  return names.filter(Boolean).join(' ');
}

// The main action of a page: blue with a right arrow. Disabled, it stays visible but grey
// and a click does nothing.
export function PrimaryButton({ children, className, ...rest }: NativeButton) {
  return (
    <button type="button" className={classes('app-button', 'app-button--primary', className)} {...rest}>
      <span>{children}</span>
      <ArrowRightIcon />
    </button>
  );
}

// The primary look without the arrow.
export function ConfirmButton({ children, className, ...rest }: NativeButton) {
  return (
    <button type="button" className={classes('app-button', 'app-button--primary', className)} {...rest}>
      <span>{children}</span>
    </button>
  );
}

export function SecondaryButton({ children, className, ...rest }: NativeButton) {
  return (
    <button type="button" className={classes('app-button', 'app-button--secondary', className)} {...rest}>
      <span>{children}</span>
    </button>
  );
}

// A grey hint followed by a blue link ("Don't have an account? Register").
export function LinkRow({ hint, link, onLink }: { hint: ReactNode; link: ReactNode; onLink: () => void }) {
  return (
    <div className="link-row">
      <span className="link-row__hint">{hint}</span>
      <button type="button" className="link-row__link" onClick={onLink}>
        {link}
      </button>
    </div>
  );
}

// A 32px icon above a short grey caption.
export function IconButton({ icon, caption, className, ...rest }: NativeButton & { icon: ReactNode; caption: ReactNode }) {
  return (
    <button type="button" className={classes('icon-button', className)} {...rest}>
      <span className="icon-button__icon">{icon}</span>
      <span className="icon-button__caption">{caption}</span>
    </button>
  );
}
