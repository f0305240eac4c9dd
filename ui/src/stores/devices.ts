// What the machine offers, as the settings page shows it: the audio devices and the hardware profile,
// each the last list the back end answered. Both reject with the back end's AppError.
import { create } from "zustand";
import { call } from "../core/ipc";
import type { AudioDevices, HardwareProfile } from "../core/records";

export interface DevicesState {
  audio: AudioDevices;
  profile: HardwareProfile | null;
  loadAudio(): Promise<void>;
  loadProfile(): Promise<void>;
}

export const useDevices = create<DevicesState>()((set) => ({
  audio: { outputs: [], inputs: [] },
  profile: null,
  async loadAudio() {
    set({ audio: await call("audio_devices") });
  },
  async loadProfile() {
    set({ profile: await call("hardware_profile") });
  },
}));
