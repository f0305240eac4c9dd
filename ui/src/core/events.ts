// Every event the page hears, with its payload: `listen` accepts only these names and hands the handler
// the payload's type, so a misspelt name or a handler for another payload does not compile. The names are
// those the back end and the shell emit (a test reads them from their sources).
import type { JobView, MicFrame, PlayerState, ProjectView, RecorderLevels, WindowFiles } from "./records";

/** An event's payload (`null`: it carries none). */
export interface Event<Payload> {
  payload: Payload;
}

// Only a type rides on each entry; the object's keys are the vocabulary at run time too.
function event<Payload = null>(): Event<Payload> {
  return {} as Event<Payload>;
}

export const events = {
  // an area's data changed: read it again
  "ai:changed": event(),
  "convert:changed": event(),
  "karaoke:changed": event(),
  "library:changed": event(),
  "loops:changed": event(),
  "master:changed": event(),
  "modules:changed": event(),
  "playlist:changed": event(),
  "projects:changed": event(),
  "repair:changed": event(),

  // progress and live data
  "jobs:update": event<JobView>(),
  "player:state": event<PlayerState>(),
  "project:state": event<ProjectView>(),
  "mic:frame": event<MicFrame>(),
  "mic:lost": event(),
  "recorder:levels": event<RecorderLevels>(),
  "recorder:lost": event(),

  // the window
  "window:closeRequested": event(),
  "window:dragEnter": event<WindowFiles>(),
  "window:dragLeave": event(),
  "window:dragDrop": event<WindowFiles>(),
};

export type Events = typeof events;
export type EventName = keyof Events;
export type PayloadOf<K extends EventName> = Events[K]["payload"];
