// Style and paper overrides for the coming publishes only; nothing resets them after a run.
import { create } from "zustand";

export const STYLE_FOLLOW = "system_follow";
export const PAPER_FOLLOW = "paper_follow";

export interface PublishOverrideState {
  /** A plot-style file name, or the follow value. */
  styleOverride: string;
  /** A canonical paper name, or the follow value. */
  paperOverride: string;
  setStyleOverride(style: string): void;
  setPaperOverride(paper: string): void;
}

export const usePublishOverrideStore = create<PublishOverrideState>()((set) => ({
  styleOverride: STYLE_FOLLOW,
  paperOverride: PAPER_FOLLOW,
  setStyleOverride: (styleOverride) => set({ styleOverride }),
  setPaperOverride: (paperOverride) => set({ paperOverride }),
}));
