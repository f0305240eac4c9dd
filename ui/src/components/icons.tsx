// The icon set: rounded filled symbols on a 24-unit grid, and the audio icons the set lacks, drawn here
// in the same language. Every icon takes the text colour and is hidden from assistive technology.
import type { SVGProps } from "react";
import add from "@material-symbols/svg-400/rounded/add-fill.svg?raw";
import check from "@material-symbols/svg-400/rounded/check-fill.svg?raw";
import chevronLeft from "@material-symbols/svg-400/rounded/chevron_left-fill.svg?raw";
import chevronRight from "@material-symbols/svg-400/rounded/chevron_right-fill.svg?raw";
import close from "@material-symbols/svg-400/rounded/close-fill.svg?raw";
import darkMode from "@material-symbols/svg-400/rounded/dark_mode-fill.svg?raw";
import del from "@material-symbols/svg-400/rounded/delete-fill.svg?raw";
import download from "@material-symbols/svg-400/rounded/download-fill.svg?raw";
import folder from "@material-symbols/svg-400/rounded/folder-fill.svg?raw";
import gridView from "@material-symbols/svg-400/rounded/grid_view-fill.svg?raw";
import home from "@material-symbols/svg-400/rounded/home-fill.svg?raw";
import info from "@material-symbols/svg-400/rounded/info-fill.svg?raw";
import keyboardArrowDown from "@material-symbols/svg-400/rounded/keyboard_arrow_down-fill.svg?raw";
import lightMode from "@material-symbols/svg-400/rounded/light_mode-fill.svg?raw";
import link from "@material-symbols/svg-400/rounded/link-fill.svg?raw";
import list from "@material-symbols/svg-400/rounded/list-fill.svg?raw";
import lock from "@material-symbols/svg-400/rounded/lock-fill.svg?raw";
import moreHoriz from "@material-symbols/svg-400/rounded/more_horiz-fill.svg?raw";
import pause from "@material-symbols/svg-400/rounded/pause-fill.svg?raw";
import playArrow from "@material-symbols/svg-400/rounded/play_arrow-fill.svg?raw";
import refresh from "@material-symbols/svg-400/rounded/refresh-fill.svg?raw";
import remove from "@material-symbols/svg-400/rounded/remove-fill.svg?raw";
import schedule from "@material-symbols/svg-400/rounded/schedule-fill.svg?raw";
import search from "@material-symbols/svg-400/rounded/search-fill.svg?raw";
import settings from "@material-symbols/svg-400/rounded/settings-fill.svg?raw";
import stars2 from "@material-symbols/svg-400/rounded/stars_2-fill.svg?raw";
import upload from "@material-symbols/svg-400/rounded/upload-fill.svg?raw";
import volumeDown from "@material-symbols/svg-400/rounded/volume_down-fill.svg?raw";
import volumeOff from "@material-symbols/svg-400/rounded/volume_off-fill.svg?raw";
import volumeUp from "@material-symbols/svg-400/rounded/volume_up-fill.svg?raw";
import warning from "@material-symbols/svg-400/rounded/warning-fill.svg?raw";

export type IconProps = Omit<SVGProps<SVGSVGElement>, "children"> & { size?: number };
export type Icon = (props: IconProps) => React.JSX.Element;

function Frame({ size = 24, children, ...rest }: IconProps & { children: React.ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="currentColor"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      {children}
    </svg>
  );
}

// The symbols are drawn on a 960-unit grid shifted up by 960: one transform brings them onto 24 units.
function symbol(svg: string): Icon {
  const paths = [...svg.matchAll(/<path[^>]*\sd="([^"]+)"/g)].map((m) => m[1]);
  if (paths.length === 0) throw new Error("icon without a path");
  return function SymbolIcon(props: IconProps) {
    return (
      <Frame {...props}>
        <g transform="translate(0 24) scale(0.025)">
          {paths.map((d, i) => (
            <path key={i} d={d} />
          ))}
        </g>
      </Frame>
    );
  };
}

export const Home = symbol(home);
export const Folder = symbol(folder);
export const Grid = symbol(gridView);
export const Gears = symbol(settings);
export const Play = symbol(playArrow);
export const Pause = symbol(pause);
export const Volume = symbol(volumeUp);
export const VolumeNo = symbol(volumeOff);
export const VolumeHalf = symbol(volumeDown);
export const Search = symbol(search);
export const Plus = symbol(add);
export const Sun = symbol(lightMode);
export const Moon = symbol(darkMode);
export const Sparkles = symbol(stars2);
export const Clock = symbol(schedule);
export const Lock = symbol(lock);
export const ArrowDownBox = symbol(download);
export const ArrowUpBox = symbol(upload);
export const ChevronLeft = symbol(chevronLeft);
export const ChevronRight = symbol(chevronRight);
export const ChevronDown = symbol(keyboardArrowDown);
export const Check = symbol(check);
export const Cross = symbol(close);
export const Info = symbol(info);
export const AlertTriangle = symbol(warning);
export const Trash = symbol(del);
export const List = symbol(list);
export const Link = symbol(link);
export const Minus = symbol(remove);
export const Dots = symbol(moreHoriz);
export const Refresh = symbol(refresh);

const stroke = {
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 2.5,
  strokeLinecap: "round",
  strokeLinejoin: "round",
} as const;

/** The studio: bars of varying height on a centre line. */
export function Waveform(props: IconProps) {
  return (
    <Frame {...props}>
      <path {...stroke} d="M4 10v4M8 6v12M12 3v18M16 7.5v9M20 10.5v3" />
    </Frame>
  );
}

/** The library: a disc with a round hole. */
export function Library(props: IconProps) {
  return (
    <Frame {...props}>
      <path
        fillRule="evenodd"
        d="M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20Zm0 7.25a2.75 2.75 0 1 0 0 5.5 2.75 2.75 0 0 0 0-5.5Z"
      />
    </Frame>
  );
}

export function Stop(props: IconProps) {
  return (
    <Frame {...props}>
      <rect x="5.5" y="5.5" width="13" height="13" rx="2.5" />
    </Frame>
  );
}

/** Back to the start: a bar and a left-pointing triangle. */
export function SkipBack(props: IconProps) {
  return (
    <Frame {...props}>
      <rect x="5" y="5.5" width="2.75" height="13" rx="1.2" />
      <path d="M18.2 6.1a1.2 1.2 0 0 1 1.8 1v9.8a1.2 1.2 0 0 1-1.8 1l-7.6-4.9a1.2 1.2 0 0 1 0-2Z" />
    </Frame>
  );
}

/** Two arrows chasing each other round a rounded rectangle. */
export function Loop(props: IconProps) {
  return (
    <Frame {...props}>
      <path {...stroke} d="M17 4.5l2.5 2.5-2.5 2.5M19.5 7H8a4 4 0 0 0-4 4v.5" />
      <path {...stroke} d="M7 19.5L4.5 17 7 14.5M4.5 17H16a4 4 0 0 0 4-4v-.5" />
    </Frame>
  );
}

/** A musical note: an audio file. */
export function Music(props: IconProps) {
  return (
    <Frame {...props}>
      <path d="M10 4.6a1.2 1.2 0 0 1 .9-1.2l7.6-1.9A1.2 1.2 0 0 1 20 2.7v12.8a3.5 3.5 0 1 1-2.4-3.3V6.3l-5.2 1.3v9.9A3.5 3.5 0 1 1 10 14.2Z" />
    </Frame>
  );
}

export function Undo(props: IconProps) {
  return (
    <Frame {...props}>
      <path {...stroke} d="M8.5 5 4 9.5 8.5 14M4 9.5h10a6 6 0 0 1 0 12h-3" />
    </Frame>
  );
}

export function Redo(props: IconProps) {
  return (
    <Frame {...props}>
      <path {...stroke} d="M15.5 5 20 9.5 15.5 14M20 9.5H10a6 6 0 0 0 0 12h3" />
    </Frame>
  );
}
