import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { ArrowRightIcon, SpinnerIcon } from './icons';
import './buttons.css';

type NativeButton = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'>;
// `busy`: the button's action is running. The button shows a spinner, says so to assistive
// technology and ignores clicks until the action ends.
type ActionButton = NativeButton & { busy?: boolean };

function busyProps(busy: boolean | undefined, onClick: NativeButton['onClick']) {
  return {
    'aria-busy': busy === true,
    onClick: busy ? undefined : onClick,
  };
}

function classes(...names: Array<string | false | undefined>): string {
  return names.filter(Boolean).join(' ');
}

// The main action of a page: blue with a right arrow. Disabled, it stays visible but grey
// and a click does nothing.
export function PrimaryButton({ children, className, busy, onClick, ...rest }: ActionButton) {
  return (
    <button
      type="button"
      className={classes('app-button', 'app-button--primary', busy && 'app-button--busy', className)}
      {...rest}
      {...busyProps(busy, onClick)}
    >
      <span>{children}</span>
      {busy ? <SpinnerIcon /> : <ArrowRightIcon />}
    </button>
  );
}

// The primary look without the arrow.
export function ConfirmButton({ children, className, busy, onClick, ...rest }: ActionButton) {
  return (
    <button
      type="button"
      className={classes('app-button', 'app-button--primary', busy && 'app-button--busy', className)}
      {...rest}
      {...busyProps(busy, onClick)}
    >
      <span>{children}</span>
      {busy && <SpinnerIcon />}
    </button>
  );
}

export function SecondaryButton({ children, className, busy, onClick, ...rest }: ActionButton) {
  return (
    <button
      type="button"
      className={classes('app-button', 'app-button--secondary', busy && 'app-button--busy', className)}
      {...rest}
      {...busyProps(busy, onClick)}
    >
      <span>{children}</span>
      {busy && <SpinnerIcon />}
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
export function IconButton({
  icon,
  caption,
  className,
  ...rest
}: NativeButton & { icon: ReactNode; caption: ReactNode }) {
  return (
    <button type="button" className={classes('icon-button', className)} {...rest}>
      <span className="icon-button__icon">{icon}</span>
      <span className="icon-button__caption">{caption}</span>
    </button>
  );
}
