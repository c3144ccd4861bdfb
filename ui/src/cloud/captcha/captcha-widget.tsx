import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { latestOnly } from '../../hooks/latest-only';
import { SpinnerIcon } from '../../components/icons';
import {
  CAPTCHA_TYPES,
  CaptchaRequestError,
  checkCaptcha,
  genCaptcha,
  TrackRecorder,
  type CaptchaType,
  type Challenge,
} from './captcha-exchange';
import './captcha.css';

export interface CaptchaTexts {
  slider_title: string;
  concat_title: string;
  image_click_title: string;
  image_click_confirm_text: string;
  rotate_title: string;
  disable_title: string;
  disable_default_message: string;
  required_bind_el: string;
  required_request_captcha_data_url: string;
  required_valid_captcha_url: string;
  invalid_captcha_data: string;
  unknown_captcha_type: string;
  tips_success: string;
  tips_error: string;
  tips_4001: string;
  tips_network_error: string;
  // The app's own: the wait for a challenge, and a challenge that could not be fetched.
  loading: string;
  retry: string;
  unreachable: string;
  timeout: string;
}

export interface CaptchaWidgetProps {
  genUrl: string;
  checkUrl: string;
  texts: CaptchaTexts;
  onFinish: (token: string) => void;
}

// How long a tip stays before the widget goes on.
export const TIP_MS = 1000;
const PICTURE_WIDTH = 300;
const KNOB_WIDTH = 50;
const SLIDER_TRAVEL = PICTURE_WIDTH - KNOB_WIDTH;

type View =
  | { kind: 'loading' }
  | { kind: 'unavailable'; message: string }
  | { kind: 'failed'; message: string }
  | { kind: 'challenge'; challenge: Challenge & { type: CaptchaType } };

interface Tip {
  ok: boolean;
  text: string;
}

interface Size {
  w: number;
  h: number;
}

const fill = (text: string, value: string) => text.replace('%s', value);

// Layout size, so a turned piece reports its own size rather than its rotated bounding box.
function displayedSize(element: HTMLElement | null): Size {
  return { w: Math.round(element?.offsetWidth ?? 0), h: Math.round(element?.offsetHeight ?? 0) };
}

export function CaptchaWidget({ genUrl, checkUrl, texts, onFinish }: CaptchaWidgetProps) {
  const [view, setView] = useState<View>({ kind: 'loading' });
  const [tip, setTip] = useState<Tip | null>(null);
  const [busy, setBusy] = useState(false);
  const [dragX, setDragX] = useState(0);
  const [clicks, setClicks] = useState<Array<{ x: number; y: number }>>([]);
  const [templateNatural, setTemplateNatural] = useState<Size | null>(null);
  const [backgroundNatural, setBackgroundNatural] = useState<Size | null>(null);

  // Only the newest load may show its challenge (a refresh during a slow one replaces it).
  const [loads] = useState(latestOnly);
  const recorder = useRef<TrackRecorder | null>(null);
  const dragStart = useRef<{ x: number; y: number } | null>(null);
  const timers = useRef<number[]>([]);
  const backgroundRef = useRef<HTMLImageElement>(null);
  const templateRef = useRef<HTMLElement | null>(null);

  const later = useCallback((fn: () => void, ms: number) => {
    timers.current.push(window.setTimeout(fn, ms));
  }, []);
  useEffect(() => () => timers.current.forEach((id) => window.clearTimeout(id)), []);

  const load = useCallback(async () => {
    const ticket = loads.next();
    setView({ kind: 'loading' });
    setTip(null);
    setBusy(false);
    setDragX(0);
    setClicks([]);
    setTemplateNatural(null);
    setBackgroundNatural(null);
    recorder.current = null;
    if (!genUrl) return setView({ kind: 'unavailable', message: texts.required_request_captcha_data_url });
    if (!checkUrl) return setView({ kind: 'unavailable', message: texts.required_valid_captcha_url });
    let next: View;
    try {
      const answer = await genCaptcha(genUrl);
      if (typeof answer?.code !== 'number') {
        next = { kind: 'unavailable', message: texts.invalid_captcha_data };
      } else if (answer.code !== 200 || !answer.data) {
        next = { kind: 'unavailable', message: answer.msg || texts.disable_default_message };
      } else if (!CAPTCHA_TYPES.includes(answer.data.type as CaptchaType)) {
        next = { kind: 'unavailable', message: fill(texts.unknown_captcha_type, String(answer.data.type)) };
      } else {
        next = { kind: 'challenge', challenge: answer.data as Challenge & { type: CaptchaType } };
      }
    } catch (error) {
      const timedOut = error instanceof CaptchaRequestError && error.reason === 'timeout';
      next = { kind: 'failed', message: timedOut ? texts.timeout : texts.unreachable };
    }
    if (!ticket.isCurrent()) return;
    setView(next);
    // Clicking starts when the pictures show.
    if (next.kind === 'challenge' && next.challenge.type === 'WORD_IMAGE_CLICK') recorder.current = new TrackRecorder();
  }, [loads, genUrl, checkUrl, texts]);

  useEffect(() => {
    // The first load and every reload take one path, which first resets the widget to its
    // loading view; the extra render that costs at mount is wanted.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void load();
  }, [load]);

  const showTipThen = (next: Tip, then: () => void) => {
    setTip(next);
    later(then, TIP_MS);
  };

  const submit = async (challenge: Challenge, track: TrackRecorder) => {
    setBusy(true);
    const background = displayedSize(backgroundRef.current);
    const template = displayedSize(templateRef.current);
    try {
      const answer = await checkCaptcha(checkUrl, challenge.id, {
        bgImageWidth: background.w,
        bgImageHeight: background.h,
        templateImageWidth: template.w,
        templateImageHeight: template.h,
        startTime: track.startTime,
        stopTime: track.stopTime,
        trackList: track.points,
      });
      if (answer?.code === 200) {
        const token = typeof answer.data?.token === 'string' ? answer.data.token : '';
        showTipThen({ ok: true, text: fill(texts.tips_success, track.seconds()) }, () => onFinish(token));
      } else {
        const text = answer?.code === 4001 ? texts.tips_4001 : texts.tips_error;
        showTipThen({ ok: false, text }, () => void load());
      }
    } catch {
      showTipThen({ ok: false, text: texts.tips_network_error }, () => void load());
    }
  };

  const challenge = view.kind === 'challenge' ? view.challenge : null;

  const onKnobDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!challenge || busy || event.button !== 0) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    dragStart.current = { x: event.clientX, y: event.clientY };
    recorder.current = new TrackRecorder();
    recorder.current.add(0, 0, 'down');
  };
  const dragOffset = (event: ReactPointerEvent) => {
    const start = dragStart.current!;
    return {
      x: Math.min(Math.max(event.clientX - start.x, 0), SLIDER_TRAVEL),
      y: event.clientY - start.y,
    };
  };
  const onKnobMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!dragStart.current || !recorder.current) return;
    const { x, y } = dragOffset(event);
    recorder.current.add(x, y, 'move');
    setDragX(x);
  };
  const onKnobUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!dragStart.current || !recorder.current || !challenge) return;
    const { x, y } = dragOffset(event);
    recorder.current.add(x, y, 'up');
    dragStart.current = null;
    setDragX(x);
    void submit(challenge, recorder.current);
  };

  const onPictureClick = (event: React.MouseEvent<HTMLDivElement>) => {
    if (!challenge || challenge.type !== 'WORD_IMAGE_CLICK' || busy || !recorder.current) return;
    const rect = event.currentTarget.getBoundingClientRect();
    const x = event.clientX - rect.left;
    const y = event.clientY - rect.top;
    recorder.current.add(x, y, 'click');
    setClicks((previous) => [...previous, { x, y }]);
  };

  const onConfirm = () => {
    if (!challenge || busy || !recorder.current) return;
    recorder.current.stopTime = Date.now();
    void submit(challenge, recorder.current);
  };

  const title = (() => {
    if (view.kind === 'unavailable' || view.kind === 'failed') return texts.disable_title;
    switch (challenge?.type) {
      case 'ROTATE':
        return texts.rotate_title;
      case 'CONCAT':
        return texts.concat_title;
      case 'WORD_IMAGE_CLICK':
        return texts.image_click_title;
      default:
        return texts.slider_title;
    }
  })();

  const scale = backgroundNatural ? PICTURE_WIDTH / backgroundNatural.w : 0;

  const piece = (() => {
    if (!challenge) return null;
    const refTemplate = (element: HTMLElement | null) => {
      templateRef.current = element;
    };
    const onTemplateLoad = (event: React.SyntheticEvent<HTMLImageElement>) =>
      setTemplateNatural({ w: event.currentTarget.naturalWidth, h: event.currentTarget.naturalHeight });
    switch (challenge.type) {
      case 'SLIDER':
        return (
          <img
            ref={refTemplate}
            className="captcha__piece captcha__piece--slider"
            src={challenge.templateImage}
            style={{ left: dragX }}
            draggable={false}
            alt=""
          />
        );
      case 'ROTATE': {
        const size = templateNatural && scale ? templateNatural.w * scale : 0;
        return (
          <img
            ref={refTemplate}
            className="captcha__piece captcha__piece--rotate"
            src={challenge.templateImage}
            onLoad={onTemplateLoad}
            style={{
              width: size || undefined,
              visibility: size ? 'visible' : 'hidden',
              transform: `translate(-50%, -50%) rotate(${(dragX * 360) / PICTURE_WIDTH}deg)`,
            }}
            draggable={false}
            alt=""
          />
        );
      }
      case 'CONCAT': {
        const height = templateNatural && scale ? templateNatural.h * scale : 0;
        return (
          <>
            {/* Only the size is read from this copy; the strip itself is drawn as a repeating background. */}
            <img className="captcha__probe" src={challenge.templateImage} onLoad={onTemplateLoad} alt="" />
            <div
              ref={refTemplate}
              className="captcha__piece captcha__piece--concat"
              style={{
                height,
                backgroundImage: `url("${challenge.templateImage}")`,
                backgroundSize: `${PICTURE_WIDTH}px ${height}px`,
                backgroundPosition: `${-dragX}px 0`,
              }}
            />
          </>
        );
      }
      default:
        return clicks.map((point, index) => (
          <span key={index} className="captcha__mark" style={{ left: point.x, top: point.y }}>
            {index + 1}
          </span>
        ));
    }
  })();

  return (
    <div className="captcha" role="dialog" aria-label={title}>
      <div className="captcha__panel">
        <div className="captcha__header">
          <span className="captcha__title">{title}</span>
          {challenge?.type === 'WORD_IMAGE_CLICK' && (
            <img
              ref={(element) => {
                templateRef.current = element;
              }}
              className="captcha__order"
              src={challenge.templateImage}
              draggable={false}
              alt=""
            />
          )}
          <span className="captcha__header-actions">
            <button type="button" className="captcha__icon" aria-label="refresh" onClick={() => !busy && void load()}>
              <HeaderIcon path="M20 12a8 8 0 1 1-2.34-5.66M20 4v4h-4" />
            </button>
            <button type="button" className="captcha__icon" aria-label="close" onClick={() => onFinish('')}>
              <HeaderIcon path="M6 6l12 12M18 6 6 18" />
            </button>
          </span>
        </div>

        {view.kind === 'unavailable' || view.kind === 'failed' ? (
          <div className="captcha__unavailable">
            <span>{view.message}</span>
            <button type="button" className="captcha__retry" onClick={() => void load()}>
              {texts.retry}
            </button>
          </div>
        ) : view.kind === 'loading' ? (
          <div className="captcha__picture captcha__picture--loading" role="status" aria-busy="true">
            <SpinnerIcon size={24} />
            <span>{texts.loading}</span>
          </div>
        ) : (
          <div className="captcha__picture" onClick={onPictureClick}>
            {challenge && (
              <img
                ref={backgroundRef}
                className="captcha__background"
                src={challenge.backgroundImage}
                onLoad={(event) =>
                  setBackgroundNatural({ w: event.currentTarget.naturalWidth, h: event.currentTarget.naturalHeight })
                }
                draggable={false}
                alt=""
              />
            )}
            {piece}
            {tip && (
              <div className={`captcha__tip ${tip.ok ? 'captcha__tip--ok' : 'captcha__tip--error'}`}>{tip.text}</div>
            )}
          </div>
        )}

        {challenge && challenge.type !== 'WORD_IMAGE_CLICK' && (
          <div className="captcha__slider">
            <div className="captcha__slider-fill" style={{ width: dragX + KNOB_WIDTH / 2 }} />
            <div
              className="captcha__knob"
              style={{ left: dragX }}
              onPointerDown={onKnobDown}
              onPointerMove={onKnobMove}
              onPointerUp={onKnobUp}
              onPointerCancel={onKnobUp}
            >
              <svg
                width="20"
                height="20"
                viewBox="0 0 24 24"
                fill="none"
                stroke="currentColor"
                strokeWidth="2"
                strokeLinecap="round"
                strokeLinejoin="round"
              >
                <path d="M6 6l6 6-6 6M12 6l6 6-6 6" />
              </svg>
            </div>
          </div>
        )}
        {challenge?.type === 'WORD_IMAGE_CLICK' && (
          <button type="button" className="captcha__confirm" onClick={onConfirm} disabled={busy}>
            {texts.image_click_confirm_text}
          </button>
        )}
      </div>
    </div>
  );
}

// The header's refresh and close glyphs: one stroked path each.
function HeaderIcon({ path }: { path: string }) {
  return (
    <svg
      width="18"
      height="18"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
    >
      <path d={path} />
    </svg>
  );
}
