// The product name in the display font, beside the logo mark.

export function Wordmark() {
  return <span className="wordmark">ZORVANE</span>;
}
