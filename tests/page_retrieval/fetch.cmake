# (tests added by their owner)
