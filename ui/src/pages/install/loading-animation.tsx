// The looping picture in the install page's circle: rings turning around a package whose
// arrow keeps dropping into place; still when not running. Drawn at 400 units and scaled to
// its box, over the circle's glow, which the box itself paints. Dashed rings measure their
// length in whole dash periods, so the dashes meet evenly where each ring starts.
export function LoadingAnimation({ running = true }: { running?: boolean }) {
  return (
    <svg
      className={running ? 'loading-animation' : 'loading-animation loading-animation--still'}
      viewBox="0 0 400 400"
      aria-hidden="true"
    >
      <defs>
        <linearGradient id="loading-arc" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#0636F9" />
          <stop offset="1" stopColor="#6C8BFF" />
        </linearGradient>
        <linearGradient id="loading-box" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#355DFF" />
          <stop offset="1" stopColor="#0636F9" />
        </linearGradient>
      </defs>
      <g className="loading-animation__spin loading-animation__spin--slow">
        <circle
          cx="200"
          cy="200"
          r="168"
          fill="none"
          stroke="#C9D4FF"
          strokeWidth="2"
          pathLength="1080"
          strokeDasharray="4 14"
          strokeLinecap="round"
        />
        <circle cx="200" cy="32" r="7" fill="#1CC78D" />
        <circle cx="200" cy="368" r="5" fill="#6C8BFF" />
      </g>
      <g className="loading-animation__spin">
        <circle cx="200" cy="200" r="136" fill="none" stroke="#E1E7FF" strokeWidth="10" />
        <circle
          cx="200"
          cy="200"
          r="136"
          fill="none"
          stroke="url(#loading-arc)"
          strokeWidth="10"
          strokeLinecap="round"
          pathLength="855"
          strokeDasharray="240 615"
        />
      </g>
      <g className="loading-animation__spin loading-animation__spin--reverse">
        <circle
          cx="200"
          cy="200"
          r="108"
          fill="none"
          stroke="#0636F9"
          strokeOpacity="0.25"
          strokeWidth="3"
          pathLength="680"
          strokeDasharray="60 110"
          strokeLinecap="round"
        />
      </g>
      <g className="loading-animation__box">
        <path d="M150 196l50-24 50 24v58l-50 24-50-24z" fill="url(#loading-box)" />
        <path
          d="M150 196l50 24 50-24M200 220v58"
          fill="none"
          stroke="#FFFFFF"
          strokeOpacity="0.55"
          strokeWidth="3"
          strokeLinejoin="round"
        />
      </g>
      <g className="loading-animation__arrow">
        <path
          d="M200 118v52M182 154l18 18 18-18"
          fill="none"
          stroke="#1CC78D"
          strokeWidth="10"
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      </g>
    </svg>
  );
}
