"""Classical experts that label states for behaviour cloning."""
