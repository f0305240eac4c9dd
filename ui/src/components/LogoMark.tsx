// The logo mark, drawn on a 120-unit grid.

export function LogoMark({ size = 28 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 120 120" aria-hidden="true" focusable="false" className="logo-mark">
      <defs>
        <linearGradient id="zv-logo-fill" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="var(--violet)" />
          <stop offset="1" stopColor="var(--blue)" />
        </linearGradient>
      </defs>
      <rect width="120" height="120" rx="32" fill="url(#zv-logo-fill)" />
      {/* A Z drawn as a waveform: two bars joined by a diagonal stroke. */}
      <path
        d="M34 36h52L38 84h48"
        fill="none"
        stroke="var(--on-violet)"
        strokeWidth="12"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}
