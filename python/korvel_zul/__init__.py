"""Companion package of the korvel_zul_ai_local_transpiler_rs native module."""
